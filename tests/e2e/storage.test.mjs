// The configuration directory on storage that fills up or turns read-only: writes fail as the
// page expects, nothing stored is lost, the theme mark follows the file, and once the storage
// is writable again the program carries on without a restart. Needs root, for the mounts.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { sleep, startDesktop, waitFor, waitForEqual } from './harness.mjs';
import { pageDriver } from './page.mjs';
import { clickItem, findIndicator, menuLayout } from './tray.mjs';
import { startSession } from './webdriver.mjs';

const LABELS = { DeepGray: '晨紫', FrostWhite: '冰蓝', DarkGreen: '清绿', WarmSand: '暖橘' };

function mountsAllowed() {
  if (process.getuid?.() !== 0) return false;
  const probe = execFileSync('mktemp', ['-d']).toString().trim();
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=64k', 'tmpfs', probe], { stdio: 'ignore' });
    execFileSync('umount', [probe]);
    return true;
  } catch {
    return false;
  } finally {
    rmSync(probe, { recursive: true, force: true });
  }
}

describe('full and read-only storage', { skip: !mountsAllowed() && 'needs root and permission to mount' }, () => {
  let desktop, session, page, dir, indicator;
  const db = () => path.join(dir, 'orvanel.db');
  const stored = () => execFileSync('sqlite3', [db(), 'SELECT title FROM tasks ORDER BY createdAt'])
    .toString().split('\n').filter(Boolean);
  const shown = () => page.texts('[data-page=today] .task-row:not(.input-row) .title');

  const add = (title) => page.addTask(title);

  /** The tray's theme mark, and the theme the file holds (DeepGray without a valid one). */
  async function themeMarks() {
    const marked = (await menuLayout(desktop, indicator)).filter((i) => i.checked && Object.values(LABELS).includes(i.label));
    const file = path.join(dir, 'theme.txt');
    const name = existsSync(file) ? readFileSync(file, 'utf8').trim() : '';
    return { tray: marked.map((i) => i.label), file: LABELS[name] ?? LABELS.DeepGray };
  }

  async function pickTheme(name) {
    await clickItem(desktop, indicator, LABELS[name]);
    await sleep(500);
    const marks = await themeMarks();
    assert.deepEqual(marks.tray, [marks.file], 'the tray marks what the file holds');
    return marks.file;
  }

  async function restart() {
    session = await startSession(desktop);
    page = pageDriver(session);
    indicator = await findIndicator(desktop);
  }

  before(async () => {
    desktop = await startDesktop();
    dir = path.join(desktop.config, 'app.lumaro.desktop');
    mkdirSync(dir, { recursive: true });
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=2m', 'tmpfs', dir]);
    await restart();
    await page.ready();
  });

  after(async () => {
    await session?.quit();
    for (let i = 0; i < 3; i++) {
      try {
        execFileSync('umount', [dir], { stdio: 'ignore' });
      } catch {
        break;
      }
    }
    await desktop?.stop();
  });

  // Long enough that the database's log must grow, which a full disk refuses.
  const LONG = '很长的一件事'.repeat(40000);

  test('a full disk: the addition fails, nothing stored is lost; freed space works again', async () => {
    await add('满之前');
    await waitForEqual('the first task', shown, ['满之前']);
    assert.equal(await pickTheme('DarkGreen'), LABELS.DarkGreen);

    try {
      execFileSync('dd', ['if=/dev/zero', `of=${path.join(dir, 'filler')}`, 'bs=16k'], { stdio: 'ignore' });
    } catch { /* stops when the disk is full */ }
    await add(LONG);
    await sleep(1000);
    assert.deepEqual(await shown(), ['满之前'], 'the page keeps what it showed');
    assert.deepEqual(stored(), ['满之前'], 'the database keeps what it held');
    assert.equal(await pickTheme('WarmSand'), LABELS.DarkGreen, 'the theme file keeps the old theme');

    rmSync(path.join(dir, 'filler'));
    await add('空出来以后');
    await waitForEqual('the task after freeing space', shown, ['满之前', '空出来以后']);
    assert.deepEqual(stored(), ['满之前', '空出来以后']);
    assert.equal(await pickTheme('FrostWhite'), LABELS.FrostWhite);
  });

  test('read-only storage: the start-up fails with its message, nothing is lost; writable again works', async () => {
    await session.quit();
    const before = readFileSync(db());
    execFileSync('mount', ['--bind', dir, dir]);
    execFileSync('mount', ['-o', 'remount,bind,ro', dir]);
    await restart();
    // A database in WAL mode cannot even be read from storage that takes no writes.
    const outcome = await waitFor('the page or its failure', () => page.run(`const fatal = document.querySelector('.fatal');
      return fatal ? fatal.textContent : document.getElementById('fab') ? 'drawn' : null`));
    assert.match(outcome, /^启动失败: .+/);
    assert.equal(await pickTheme('DeepGray'), LABELS.FrostWhite, 'the theme file keeps the old theme');
    await session.quit();

    execFileSync('umount', [dir]); // the read-only view goes; the writable tmpfs is below it
    assert.ok(readFileSync(db()).equals(before), 'the database is as it was');
    await restart();
    await waitForEqual('the stored tasks', shown, ['满之前', '空出来以后']);
    await add('又能写了');
    await waitForEqual('the new task', shown, ['满之前', '空出来以后', '又能写了']);
    assert.deepEqual(stored(), ['满之前', '空出来以后', '又能写了']);
    assert.equal(await pickTheme('DeepGray'), LABELS.DeepGray);
  });
});
