// The real program on a desktop with a window manager: the panel's window, its hints, closing,
// the single-instance rule, and where the window goes and comes back.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  childPids, findWindows, geometry, launch, mapState, processCommand, processEnvironment,
  sleep, startDesktop, waitFor, waitForEqual, wmProperties, x,
} from './harness.mjs';
import { startService } from './desktop_services.mjs';
import { pageDriver } from './page.mjs';
import { clickItem, findIndicator, secondaryActivate } from './tray.mjs';
import { startSession } from './webdriver.mjs';

const STICKY = 0xffffffff; // openbox shows "every workspace" as this desktop number

const dbFile = (desktop) => path.join(desktop.config, 'app.lumaro.desktop', 'orvanel.db');
const sqlite = (desktop, sql) => execFileSync('sqlite3', [dbFile(desktop), sql], { encoding: 'utf8' }).trim();

/** The panel's window, once it is shown. */
async function panel(desktop) {
  const [id] = await waitFor('the panel', () => findWindows(desktop, 'Lumaro', { visible: true })
    .then((ids) => ids.length && ids));
  return id;
}

async function assertPanelHints(desktop, id, when) {
  const props = await wmProperties(desktop, id);
  for (const atom of ['_NET_WM_STATE_ABOVE', '_NET_WM_STATE_SKIP_TASKBAR', '_NET_WM_STATE_SKIP_PAGER']) {
    assert.ok(props.state.includes(atom), `${when}: ${atom} missing from ${props.state}`);
  }
  assert.deepEqual(props.type, ['_NET_WM_WINDOW_TYPE_UTILITY'], when);
  assert.equal(props.desktop, STICKY, `${when}: not on every workspace`);
}

describe('the main window', () => {
  let desktop, app, id;

  before(async () => {
    desktop = await startDesktop();
    app = launch(desktop);
    id = await panel(desktop);
  });

  after(async () => {
    await app?.stop();
    await desktop?.stop();
  });

  test('maps 480 px wide, 720 high, near the top right, with the panel hints', async () => {
    await waitFor('the host placement', async () => (await geometry(desktop, id)).x === 1920 - 480 - 16);
    const g = await geometry(desktop, id);
    assert.equal(g.width, 480);
    assert.equal(g.height, 720);
    await waitFor('the window-manager hints', () => wmProperties(desktop, id).then((p) => p.desktop === STICKY));
    await assertPanelHints(desktop, id, 'at start');
  });

  test('without automation the page starts: it opens its database and places the window', async () => {
    await waitFor('the page to place the window', () => existsSync(dbFile(desktop)) &&
      sqlite(desktop, "SELECT value FROM settings WHERE key = 'window_layout_version'") === '4');
    await waitFor('the page placement', async () => (await geometry(desktop, id)).y === 40);
  });

  test('the web process runs with GDK_BACKEND=x11 when it was unset', async () => {
    const web = await waitFor('the web process', () => childPids(app.child.pid)
      .find((pid) => processCommand(pid)[0]?.endsWith('WebKitWebProcess')));
    assert.equal(processEnvironment(web).GDK_BACKEND, 'x11');
  });

  test('a close request hides the window and the process lives on', async () => {
    await x(desktop, 'xdotool', 'windowactivate', '--sync', id, 'key', '--clearmodifiers', 'alt+F4');
    await waitFor('the window to hide', async () => (await mapState(desktop, id)) === 'IsUnMapped');
    assert.equal(app.child.exitCode, null, 'the host must keep running');
    assert.equal((await findWindows(desktop, 'Lumaro')).includes(id), true, 'the window still exists');
  });

  test('a second start exits 0 and shows the hidden window again, with its hints', async () => {
    const second = launch(desktop);
    const { code } = await second.exited;
    assert.equal(code, 0, second.stderr);
    await waitFor('the window to show again', async () => (await mapState(desktop, id)) === 'IsViewable');
    await waitFor('the window-manager hints', () => wmProperties(desktop, id).then((p) => p.desktop === STICKY));
    await assertPanelHints(desktop, id, 'after hide and show');
    assert.deepEqual(await findWindows(desktop, 'Lumaro', { visible: true }), [id], 'one window only');
  });

  test('a second start while the window is visible focuses it and creates nothing', async () => {
    const second = launch(desktop);
    assert.equal((await second.exited).code, 0, second.stderr);
    await waitFor('the panel to be active', async () => {
      const active = /window id # (0x[0-9a-f]+)/.exec(await x(desktop, 'xprop', '-root', '_NET_ACTIVE_WINDOW'))?.[1];
      return active !== undefined && Number(active) === Number(id);
    });
    assert.deepEqual(await findWindows(desktop, 'Lumaro', { visible: true }), [id]);
    assert.equal(app.child.exitCode, null);
  });

  test('when the page\'s process dies, the page comes back and starts again', async () => {
    // An old layout version: a page that starts again puts the window back in its default place.
    await x(desktop, 'xdotool', 'windowmove', id, '100', '100');
    await waitFor('the move', async () => (await geometry(desktop, id)).x === 100);
    sqlite(desktop, "UPDATE settings SET value = '3' WHERE key = 'window_layout_version'");
    const web = childPids(app.child.pid).find((pid) => processCommand(pid)[0]?.endsWith('WebKitWebProcess'));
    process.kill(web, 'SIGKILL');
    await waitFor('the page to start again', async () => (await geometry(desktop, id)).x === 1424, 20000);
    assert.equal(sqlite(desktop, "SELECT value FROM settings WHERE key = 'window_layout_version'"), '4');
    assert.equal(app.child.exitCode, null, 'the host lives on');
  });

  test('a page that keeps dying ends in a message instead of reloading for ever', async () => {
    // The message is a line of red text at the panel's top left, where the planner draws its
    // title in white. ImageMagick blacks out every pixel not near its red (#ff7676), the white
    // title's included, and counts the rest; the engine draws the glyphs a little differently
    // from one start to the next, so the bar is well under the count of a whole line.
    const webProcess = () => childPids(app.child.pid).find((pid) => processCommand(pid)[0]?.endsWith('WebKitWebProcess'));
    const redPixels = () => Number(execFileSync('sh', ['-c', `import -window ${id} png:- | convert - ` +
      "-crop 260x24+15+20 +repage -fuzz 12% -fill black +opaque '#ff7676' -fill white -opaque '#ff7676' " +
      "-format '%[fx:round(mean*w*h)]' info:"], { env: desktop.env }).toString());
    const appears = async (ms) => {
      for (const end = Date.now() + ms; Date.now() < end; await sleep(250)) {
        if (redPixels() > 200) return true;
      }
      return false;
    };
    const redBefore = redPixels();
    if (redBefore >= 20) execFileSync('import', ['-window', id, path.join(tmpdir(), `lumaro-red-before-${process.pid}.png`)], { env: desktop.env });
    assert.ok(redBefore < 20, `no red where the message goes while the planner shows (${redBefore}); the program said:\n${app.stderr}`);
    // Kill each page once it has started (two seconds in); after at most three reloads within
    // the minute (the test before may have used one) the next death brings the message.
    let deaths = 0;
    for (let shown = false; !shown;) {
      const web = await waitFor('a web process', webProcess, 20000);
      process.kill(web, 'SIGKILL');
      deaths++;
      await waitFor('a new web process', () => (webProcess() ?? web) !== web, 20000);
      // Killed in its first moments, before it has told WebKit its process id, a web process
      // takes the whole program down with it (an abort inside WebKit): it gets two seconds at
      // least, and the message (due by the fourth death) ten.
      shown = await appears(deaths >= 4 ? 10000 : 2000);
      if (!shown && deaths >= 4) {
        const shot = path.join(tmpdir(), `lumaro-still-reloading-${process.pid}.png`);
        execFileSync('import', ['-window', id, shot], { env: desktop.env });
        assert.fail(`still reloading after ${deaths} deaths: ${redPixels()} red pixels; ` +
          `web processes ${JSON.stringify(childPids(app.child.pid).map((pid) => processCommand(pid)[0]))}; ` +
          `the window as it was: ${shot}; the program said:\n${app.stderr}`);
      }
    }
    assert.equal(app.child.exitCode, null, 'the host lives on');
  });
});

describe('where the window goes', () => {
  let desktop;
  before(async () => (desktop = await startDesktop()));
  after(async () => desktop?.stop());

  test('first start: 480 x 720 near the top right, layout version 4', async () => {
    const session = await startSession(desktop);
    try {
      await pageDriver(session).ready();
      const id = await panel(desktop);
      await waitForEqual('the default place', () => geometry(desktop, id), { x: 1424, y: 40, width: 480, height: 720 });
      assert.equal(sqlite(desktop, "SELECT value FROM settings WHERE key = 'window_layout_version'"), '4');

      // A move is remembered, once things have settled.
      await x(desktop, 'xdotool', 'windowmove', id, '300', '200');
      await waitForEqual('the stored geometry',
        () => sqlite(desktop, "SELECT value FROM settings WHERE key = 'window_geom'"),
        '{"x":300,"y":200,"width":480,"height":720}');
    } finally {
      await session.quit();
    }
  });

  test('a restart restores the remembered place', async () => {
    const session = await startSession(desktop);
    try {
      await pageDriver(session).ready();
      await waitForEqual('the remembered place', async () => geometry(desktop, await panel(desktop)),
        { x: 300, y: 200, width: 480, height: 720 });
    } finally {
      await session.quit();
    }
  });

  test('a remembered place on no monitor any more gives the default place', async () => {
    sqlite(desktop, `UPDATE settings SET value = '{"x":2600,"y":200,"width":480,"height":720}' WHERE key = 'window_geom'`);
    const session = await startSession(desktop);
    try {
      await pageDriver(session).ready();
      await waitForEqual('the default place', async () => geometry(desktop, await panel(desktop)),
        { x: 1424, y: 40, width: 480, height: 720 });
    } finally {
      await session.quit();
    }
  });
});

describe('a panel that comes back', () => {
  // A stand-in tray host: the toggle chord hides the panel only while a tray can bring it back.
  let desktop, watcher, session, indicator, id;
  before(async () => {
    desktop = await startDesktop();
    watcher = startService(desktop, 'watcher');
    await watcher.line;
    session = await startSession(desktop);
    await pageDriver(session).ready();
    indicator = await findIndicator(desktop);
    id = await panel(desktop);
    // The page's own placement comes first; a move before it would be undone.
    await waitForEqual('the default place', () => geometry(desktop, id), { x: 1424, y: 40, width: 480, height: 720 });
  });
  after(async () => {
    await session?.quit();
    await watcher?.stop();
    await desktop?.stop();
  });

  const start = async (...args) => {
    const later = launch(desktop, { args });
    assert.equal((await later.exited).code, 0, later.stderr);
  };
  // The chords count once per 750 ms: each press waits that long first.
  const chord = async (keys) => {
    await sleep(800);
    await x(desktop, 'xdotool', 'key', '--clearmodifiers', keys);
  };
  const hides = {
    bridge: () => session.invoke('window_hide'),
    tray: () => clickItem(desktop, indicator, '显示 / 隐藏'),
    '--hide': () => start('--hide'),
    'a close request': () => x(desktop, 'xdotool', 'windowactivate', '--sync', id, 'key', '--clearmodifiers', 'alt+F4'),
    chord: async () => {
      await x(desktop, 'xdotool', 'windowactivate', '--sync', id);
      await chord('ctrl+alt+p');
    },
  };

  test('comes back where it was, by every way of showing it', async () => {
    // 导出计划… shows the panel as 同步… does, and then opens a save dialog of its own.
    const ways = [
      { hide: 'bridge', show: '同步… in the tray', by: () => clickItem(desktop, indicator, '同步…') },
      { hide: 'tray', show: '显示 / 隐藏 in the tray', by: () => clickItem(desktop, indicator, '显示 / 隐藏') },
      { hide: 'bridge', show: '备份与恢复… in the tray', by: () => clickItem(desktop, indicator, '备份与恢复…') },
      { hide: 'bridge', show: 'a middle click on the icon', by: () => secondaryActivate(desktop, indicator) },
      { hide: 'chord', show: 'the toggle chord', by: () => chord('ctrl+alt+p') },
      { hide: 'bridge', show: 'the new-task chord', by: () => chord('ctrl+alt+n') },
      { hide: '--hide', show: '--show', by: () => start('--show') },
      { hide: 'a close request', show: 'a second start', by: () => start() },
      { hide: 'bridge', show: '--toggle', by: () => start('--toggle') },
      { hide: 'bridge', show: '--new-task', by: () => start('--new-task') },
      // --add is no way of showing: the panel stays hidden, and the next show finds it in place.
      { hide: 'bridge', show: '--add, then --show', by: async () => {
        await start('--add', '买牛奶');
        await sleep(500);
        assert.equal(await mapState(desktop, id), 'IsUnMapped', '--add showed the panel');
        await start('--show');
      } },
    ];
    const wrong = [];
    let at;
    for (const [i, way] of ways.entries()) {
      at = { x: 100 + 70 * i, y: 60 + 25 * i, width: 480, height: 720 };
      await x(desktop, 'xdotool', 'windowmove', id, String(at.x), String(at.y));
      await waitForEqual('the move', () => geometry(desktop, id), at);
      await hides[way.hide]();
      await waitForEqual(`hidden by ${way.hide}`, () => mapState(desktop, id), 'IsUnMapped');
      await way.by();
      await waitForEqual(`shown by ${way.show}`, () => mapState(desktop, id), 'IsViewable');
      const where = `hidden by ${way.hide}, shown by ${way.show}`;
      await waitForEqual(where, () => geometry(desktop, id), at, 3000).catch((err) => wrong.push(err.message));
    }
    assert.deepEqual(wrong, []);
    // What the page remembers is where the panel was put back, not where a window manager put it.
    await waitForEqual('the stored geometry', () => sqlite(desktop, "SELECT value FROM settings WHERE key = 'window_geom'"),
      JSON.stringify(at));
  });

  test('a start with --add stays hidden, and the first show puts the panel at its remembered place', async () => {
    await session.quit();
    session = null;
    const stored = JSON.parse(sqlite(desktop, "SELECT value FROM settings WHERE key = 'window_geom'"));
    const app = launch(desktop, { args: ['--add', '寄快递'] });
    try {
      await waitFor('the task added', () => sqlite(desktop, "SELECT count(*) FROM tasks WHERE title = '寄快递'") === '1');
      const [hidden] = await findWindows(desktop, 'Lumaro');
      assert.equal(await mapState(desktop, hidden), 'IsUnMapped');
      await start('--show');
      await waitForEqual('the remembered place', async () => geometry(desktop, await panel(desktop)), stored);
    } finally {
      await app.stop();
    }
  });
});
