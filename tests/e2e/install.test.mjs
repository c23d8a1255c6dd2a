// The program as installed into a prefix (the test installs one): its command line and its
// org.freedesktop.Application actions, with and without a running instance, and a start by
// the session bus from the installed service file.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { promisify } from 'node:util';
import path from 'node:path';
import { today } from '../../page/src/calendar.js';
import {
  LUMARO_BIN, findWindows, geometry, launch, mapState, sleep, startDesktop, waitFor, waitForEqual, x,
} from './harness.mjs';
import { pageDriver } from './page.mjs';
import { startSession } from './webdriver.mjs';

const PREFIX = process.env.LUMARO_PREFIX ?? path.resolve(path.dirname(LUMARO_BIN), 'test-prefix');
const INSTALLED = path.join(PREFIX, 'bin', 'lumaro');
const run = promisify(execFile);

/** Runs the installed program to its end: {code, stdout, stderr}. */
async function lumaro(desktop, ...args) {
  try {
    const { stdout, stderr } = await run(INSTALLED, args, { env: desktop.env, timeout: 30000 });
    return { code: 0, stdout, stderr };
  } catch (err) {
    return { code: err.code, stdout: err.stdout, stderr: err.stderr };
  }
}

const gapplication = (desktop, ...args) => x(desktop, 'gapplication', 'action', 'app.lumaro.desktop', ...args);

const dbFile = (desktop) => path.join(desktop.config, 'app.lumaro.desktop', 'orvanel.db');
const tasksToday = (desktop) => (existsSync(dbFile(desktop))
  ? execFileSync('sqlite3', [dbFile(desktop), `SELECT title FROM tasks WHERE date = ${today()} ORDER BY orderIndex`],
    { encoding: 'utf8' }).trim().split('\n').filter(Boolean)
  : []);

/** The panel's window, mapped or not, once it exists (GTK's leader windows bear the name too). */
const panelWindow = (desktop) => waitFor('the panel window', async () => {
  for (const id of await findWindows(desktop, 'Lumaro')) {
    if ((await geometry(desktop, id)).width === 480) return id;
  }
  return null;
});

/** Every process on the desktop started from the installed binary. */
function installedProcesses() {
  return execFileSync('ps', ['-eo', 'pid=,args='], { encoding: 'utf8' }).split('\n')
    .filter((line) => line.trim().split(/\s+/)[1] === INSTALLED);
}

describe('the installed program', () => {
  let desktop;
  before(async () => {
    assert.ok(existsSync(INSTALLED), `${INSTALLED} is installed by the install_test_prefix test`);
    desktop = await startDesktop({ dataDirs: [path.join(PREFIX, 'share')] });
  });
  after(async () => desktop?.stop());

  test('--version and --help need no display; bad command lines exit 2 and start nothing', async () => {
    const noDisplay = { env: { ...desktop.env, DISPLAY: '' } };
    const version = await lumaro(noDisplay, '--version');
    assert.equal(version.code, 0);
    const metainfo = readFileSync(path.join(PREFIX, 'share/metainfo/app.lumaro.desktop.metainfo.xml'), 'utf8');
    assert.equal(version.stdout, `lumaro ${/<release version="([^"]+)"/.exec(metainfo)[1]}\n`);
    const help = await lumaro(noDisplay, '--help');
    assert.equal(help.code, 0);
    for (const option of ['--toggle', '--show', '--hide', '--new-task', '--add=TEXT', '--quit', '--version']) {
      assert.ok(help.stdout.includes(option), option);
    }
    for (const [args, message] of [
      [['--bogus'], /Unknown option --bogus/], [['--add'], /Missing argument for --add/],
      [['--add', ' \u3000 '], /空的/], [['--show', '--hide'], /一次只能给一个命令/], [['stray'], /stray/],
    ]) {
      const bad = await lumaro(desktop, ...args);
      assert.equal(bad.code, 2, args.join(' '));
      assert.match(bad.stderr, message);
      assert.match(bad.stderr, /lumaro --help/);
    }
    assert.deepEqual(installedProcesses(), []);
    assert.equal(existsSync(path.join(desktop.config, 'app.lumaro.desktop')), false, 'nothing was started');
  });

  test('with none running: --hide and --quit do nothing; --add starts it hidden and adds', async () => {
    for (const option of ['--hide', '--quit']) {
      assert.equal((await lumaro(desktop, option)).code, 0, option);
    }
    assert.deepEqual(installedProcesses(), []);

    const first = launch(desktop, { binary: INSTALLED, args: ['--add', '  买牛奶 🥛 '] });
    try {
      await waitForEqual('the task added at start', () => tasksToday(desktop), ['买牛奶 🥛']);
      assert.equal(await mapState(desktop, await panelWindow(desktop)), 'IsUnMapped', 'the panel stays hidden');
      // A second --add is taken by the running instance, its text as it was typed, whatever
      // marks of script or JSON it holds.
      const marked = '寄快递 "加急" \\ </script> ${x} \'';
      assert.equal((await lumaro(desktop, '--add', marked)).code, 0);
      await waitForEqual('the second task', () => tasksToday(desktop), ['买牛奶 🥛', marked]);
      assert.equal((await lumaro(desktop, '--quit')).code, 0);
      assert.deepEqual(await first.exited, { code: 0, signal: null });
    } finally {
      await first.stop();
    }
  });

  test('every option and action reaches the running instance', async () => {
    const session = await startSession(desktop, { binary: INSTALLED, args: ['--new-task'] });
    const page = pageDriver(session);
    try {
      await page.ready();
      const earlier = tasksToday(desktop); // what the test before added
      // The start's own command, carried out once the page was ready.
      await waitForEqual('the new-task row of the start', () => page.run(
        'return [document.querySelector(".tab.sel").dataset.tab, document.activeElement.id]'), ['today', 'task-input']);
      await page.run('document.activeElement.blur()');
      const id = await panelWindow(desktop);
      const shown = (state) => waitForEqual(`the panel ${state}`, () => mapState(desktop, id), state);

      assert.equal((await lumaro(desktop, '--hide')).code, 0);
      await shown('IsUnMapped');
      assert.equal((await lumaro(desktop, '--toggle')).code, 0);
      await shown('IsViewable');
      assert.equal((await lumaro(desktop, '--toggle')).code, 0);
      await shown('IsUnMapped');
      assert.equal((await lumaro(desktop, '--show')).code, 0);
      await shown('IsViewable');
      assert.equal((await lumaro(desktop)).code, 0, 'no option: shown, as before');

      await page.showTab('inbox');
      assert.equal((await lumaro(desktop, '--new-task')).code, 0);
      await waitForEqual('the new-task row on Today', () => page.run(
        'return [document.querySelector(".tab.sel").dataset.tab, document.activeElement.id]'), ['today', 'task-input']);

      assert.equal((await lumaro(desktop, '--add', '  写周报\t')).code, 0);
      await waitForEqual('the added row', () => page.texts('[data-page=today] .task-row .title'), [...earlier, '写周报']);

      // The same through the bus, as launchers and `gapplication` send them.
      await gapplication(desktop, 'hide');
      await shown('IsUnMapped');
      await gapplication(desktop, 'toggle');
      await shown('IsViewable');
      await gapplication(desktop, 'add', "'整理照片'");
      await waitForEqual('the row added by the action', () => page.texts('[data-page=today] .task-row .title'),
        [...earlier, '写周报', '整理照片']);
      await assert.rejects(gapplication(desktop, 'add', "'   '"), /empty text/);
      await assert.rejects(gapplication(desktop, 'nonsense'), /unknown action/);
      await page.showTab('week');
      await gapplication(desktop, 'new-task');
      await waitForEqual('the new-task row by the action', () => page.run(
        'return [document.querySelector(".tab.sel").dataset.tab, document.activeElement.id]'), ['today', 'task-input']);
      await page.run('document.activeElement.blur()');
      await gapplication(desktop, 'export');
      // Focused once it is shown: a window not yet mapped cannot take the focus.
      const dialog = await waitFor('the save dialog', () => findWindows(desktop, '导出文件', { visible: true })
        .then((ids) => ids[0]));
      await x(desktop, 'xdotool', 'windowfocus', '--sync', dialog, 'key', 'Escape');
      await waitFor('the dialog to close', async () => (await findWindows(desktop, '导出文件', { visible: true })).length === 0);
      assert.deepEqual(tasksToday(desktop), [...earlier, '写周报', '整理照片'], 'the export added nothing');

      // The autostart entry the installed program writes starts the installed program.
      mkdirSync(path.join(desktop.home, '.config'), { recursive: true });
      assert.equal((await session.invoke('toggle_autostart_cmd')).value, true);
      const entry = readFileSync(path.join(desktop.home, '.config/autostart/Tirvel.desktop'), 'utf8');
      assert.match(entry, new RegExp(`^Exec=${INSTALLED.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} $`, 'm'));

      await gapplication(desktop, 'quit');
      await waitFor('the program to end', () => installedProcesses().length === 0);
    } finally {
      await session.quit().catch(() => {});
    }
  });

  test('an action with none running starts the program from the service file', async () => {
    assert.deepEqual(installedProcesses(), []);
    await gapplication(desktop, 'toggle');
    const id = await panelWindow(desktop);
    await waitForEqual('the panel shown by the toggle', () => mapState(desktop, id), 'IsViewable');
    assert.equal(installedProcesses().length, 1);
    await gapplication(desktop, 'add', "'从总线来的'");
    await waitFor('the task added through the bus', () => tasksToday(desktop).includes('从总线来的'));
    await gapplication(desktop, 'quit');
    await waitFor('the program to end', () => installedProcesses().length === 0);
    await sleep(100);
  });
});
