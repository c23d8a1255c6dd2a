// The global shortcuts on a real desktop: X11 key grabs under openbox, pressed with xdotool, and
// the desktop portal's GlobalShortcuts, played by a stand-in on the private bus. A stand-in
// StatusNotifierWatcher says whether a tray shows the icon.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { findWindows, sleep, startDesktop, waitFor, waitForEqual, x } from './harness.mjs';
import { startService } from './desktop_services.mjs';
import { pageDriver } from './page.mjs';
import { startSession } from './webdriver.mjs';

// A held key repeats faster than this; the program counts one press per 750 ms.
const REPEAT_GAP_MS = 800;

function helpers(desktop, session) {
  const shown = async () => (await findWindows(desktop, 'Lumaro', { visible: true })).length > 0;
  return {
    shown,
    key: (...args) => x(desktop, 'xdotool', 'key', ...args),
    states: async () => (await session.invoke('get_shortcuts_cmd')).value.shortcuts.map((s) => s.state),
    hide: async () => {
      await session.invoke('window_hide');
      await waitFor('the panel hidden', async () => !(await shown()));
    },
    /** Waits until the window manager has given the panel the focus. */
    focused: () => waitFor('the panel focused', async () => {
      const [id] = await findWindows(desktop, 'Lumaro', { visible: true });
      const active = /window id # (0x[0-9a-f]+)/.exec(await x(desktop, 'xprop', '-root', '_NET_ACTIVE_WINDOW'))?.[1];
      return id !== undefined && active !== undefined && Number(active) === Number(id);
    }),
    /** The new-task row open on Today, with the focus. */
    rowOpen: (page) => waitForEqual('the new-task row on Today', () => page.run(
      'return [document.querySelector(".tab.sel").dataset.tab, document.activeElement.id]'), ['today', 'task-input']),
  };
}

describe('global shortcuts on X11', () => {
  let desktop, watcher, session, page, h;
  before(async () => {
    desktop = await startDesktop();
    watcher = startService(desktop, 'watcher');
    await watcher.line;
    session = await startSession(desktop);
    page = pageDriver(session);
    await page.ready();
    h = helpers(desktop, session);
  });
  after(async () => {
    await session?.quit();
    await watcher?.stop();
    await desktop?.stop();
  });

  test('the toggle chord shows and focuses the panel, hides it when focused, once per held key', async () => {
    const state = (await session.invoke('get_shortcuts_cmd')).value;
    assert.equal(state.way, 'x11');
    assert.deepEqual(state.shortcuts.map((s) => [s.id, s.keys, s.state]),
      [['toggle', 'Ctrl+Alt+P', 'bound'], ['new-task', 'Ctrl+Alt+N', 'bound']]);
    await h.hide();
    await h.key('ctrl+alt+p');
    await waitFor('the panel shown', h.shown);
    await h.focused();
    await sleep(REPEAT_GAP_MS);
    await h.key('ctrl+alt+p');
    await waitFor('the panel hidden', async () => !(await h.shown()));
    await sleep(REPEAT_GAP_MS);
    // Six presses 30 ms apart, as a held key repeats: one toggle, not six (which would hide it).
    await h.key('--repeat', '6', '--delay', '30', 'ctrl+alt+p');
    await waitFor('the panel shown', h.shown);
    await sleep(1500);
    assert.equal(await h.shown(), true, 'the held key toggled once');
  });

  test('the new-task chord opens the row on Today, and Chinese typed into it lands', async () => {
    await page.showTab('inbox');
    await h.hide();
    await sleep(REPEAT_GAP_MS);
    await h.key('ctrl+alt+n');
    await waitFor('the panel shown', h.shown);
    await h.rowOpen(page);
    await page.type('#task-input', '快捷键记下的事\uE007');
    await waitForEqual('the new row', () => page.texts('[data-page=today] .task-row .title'), ['快捷键记下的事']);
  });

  test('without a tray, the toggle chord never hides the panel', async () => {
    await watcher.stop();
    await h.focused();
    await sleep(REPEAT_GAP_MS);
    await h.key('ctrl+alt+p');
    await sleep(1500);
    assert.equal(await h.shown(), true, 'no way back but the chord: the panel stays');
    watcher = startService(desktop, 'watcher');
    await watcher.line;
  });

  test('a chord another program holds is reported in the menu, and the other one works', async () => {
    const holder = startService(desktop, 'grab', 'super+alt+p');
    try {
      assert.equal(await holder.line, 'grabbed');
      assert.equal((await session.invoke('set_shortcuts_cmd', { choice: 'super-alt' })).ok, true);
      await waitForEqual('the states', h.states, ['taken', 'bound']);
      await page.click('[data-menu-btn]');
      await page.click('[data-menu-action="shortcuts-submenu"]');
      await waitForEqual('the menu line', () => page.texts('[data-shortcut-status]'),
        ['显示 / 隐藏：Super+Alt+P 已被其他程序占用', '新建任务：Super+Alt+N']);
      assert.deepEqual(await page.texts('.menu-command code'),
        (await session.invoke('get_shortcuts_cmd')).value.shortcuts.map((s) => s.command));
      await page.click('[data-menu-btn]');
      await h.hide();
      await sleep(REPEAT_GAP_MS);
      await h.key('super+alt+n');
      await waitFor('the panel shown', h.shown);
      await h.rowOpen(page);
    } finally {
      await holder.stop();
    }
  });

  test('"off" lets go of both chords, and the choice survives a restart', async () => {
    await page.run('document.activeElement.blur()');
    assert.equal((await session.invoke('set_shortcuts_cmd', { choice: 'off' })).ok, true);
    await waitForEqual('the states', h.states, ['off', 'off']);
    assert.equal(readFileSync(path.join(desktop.config, 'app.lumaro.desktop', 'shortcuts.txt'), 'utf8'), 'off');
    for (const chord of ['super+alt+p', 'super+alt+n']) {
      const holder = startService(desktop, 'grab', chord);
      assert.equal(await holder.line, 'grabbed', `${chord} is free again`);
      await holder.stop();
    }
    await h.hide();
    await h.key('super+alt+p');
    await sleep(1500);
    assert.equal(await h.shown(), false);

    await session.quit();
    session = await startSession(desktop);
    page = pageDriver(session);
    await page.ready();
    const state = (await session.invoke('get_shortcuts_cmd')).value;
    assert.equal(state.choice, 'off');
    assert.deepEqual(state.shortcuts.map((s) => s.state), ['off', 'off']);
  });
});

describe('global shortcuts through the desktop portal', () => {
  let desktop;
  before(async () => (desktop = await startDesktop()));
  after(async () => desktop?.stop());

  /** Runs `body` with a stand-in portal in `mode` and the program told it is on Wayland. */
  async function withPortal(mode, body) {
    const portal = startService(desktop, 'portal', mode);
    await portal.line;
    const session = await startSession(desktop, { env: { LUMARO_AUTOMATION: '1', XDG_SESSION_TYPE: 'wayland' } });
    const page = pageDriver(session);
    try {
      await page.ready();
      await body({ session, page, h: helpers(desktop, session) });
    } finally {
      await session.quit();
      await portal.stop();
    }
  }
  const portalCall = (method, ...args) => x(desktop, 'gdbus', 'call', '--session', '--dest',
    'org.freedesktop.portal.Desktop', '--object-path', '/org/freedesktop/portal/desktop', '--method',
    `org.lumaro.TestPortal.${method}`, ...args);
  /** What the program asked the portal, method by method. */
  const calls = async () => {
    const text = (await portalCall('Calls')).trim();
    return JSON.parse(text.slice(2, -3).replace(/\\'/g, "'"));
  };

  test('a bound session: the app id registered, the preferred chords asked for, Activated obeyed', async () => {
    await withPortal('ok', async ({ session, page, h }) => {
      await waitForEqual('the states', h.states, ['bound', 'bound']);
      const state = (await session.invoke('get_shortcuts_cmd')).value;
      assert.equal(state.way, 'portal');
      assert.deepEqual(state.shortcuts.map((s) => s.trigger), ['Press CTRL+ALT+p', 'Press CTRL+ALT+n']);
      const asked = await calls();
      assert.deepEqual(asked.map(([method]) => method), ['Register', 'CreateSession', 'BindShortcuts']);
      assert.equal(asked[0][1][0], 'app.lumaro.desktop');
      assert.deepEqual(asked[2][1][1].map(([id, props]) => [id, props.preferred_trigger]),
        [['toggle', 'CTRL+ALT+p'], ['new-task', 'CTRL+ALT+n']]);

      await h.hide();
      await portalCall('Activate', 'toggle');
      await waitFor('the panel shown', h.shown);
      await page.showTab('week');
      await portalCall('Activate', 'new-task');
      await h.rowOpen(page);
    });
  });

  test('the user declines: nothing is bound, and the menu shows the commands to bind by hand', async () => {
    await withPortal('decline', async ({ page, h }) => {
      await waitForEqual('the states', h.states, ['refused', 'refused']);
      await page.click('[data-menu-btn]');
      await page.click('[data-menu-action="shortcuts-submenu"]');
      await waitForEqual('the menu lines', () => page.texts('[data-shortcut-status]'),
        ['显示 / 隐藏：系统没有同意 Ctrl+Alt+P', '新建任务：系统没有同意 Ctrl+Alt+N']);
      const commands = await page.texts('.menu-command code');
      assert.match(commands[0], /--toggle$/);
      assert.match(commands[1], /--new-task$/);
    });
  });

  test('a partial binding leaves the unbound shortcut to the user', async () => {
    await withPortal('partial', async ({ h }) => {
      await waitForEqual('the states', h.states, ['bound', 'unavailable']);
    });
  });

  test('a portal without the interface: the program works on, the shortcuts are left to the user', async () => {
    await withPortal('missing', async ({ page, h }) => {
      await waitForEqual('the states', h.states, ['unavailable', 'unavailable']);
      assert.deepEqual((await calls()).map(([method]) => method), [], 'no session was asked for');
      await page.addTask('照常记事');
      await waitForEqual('the new row', () => page.texts('[data-page=today] .task-row .title'), ['照常记事']);
    });
  });

  test('a late answer: pending meanwhile, the page usable, bound when it comes', async () => {
    await withPortal('late', async ({ page, h }) => {
      assert.deepEqual(await h.states(), ['pending', 'pending']);
      await page.click('[data-menu-btn]');
      await page.click('[data-menu-action="shortcuts-submenu"]');
      assert.deepEqual(await page.texts('[data-shortcut-status]'),
        ['显示 / 隐藏：Ctrl+Alt+P（等待系统确认）', '新建任务：Ctrl+Alt+N（等待系统确认）']);
      await waitForEqual('the menu, once the portal answers', () => page.texts('[data-shortcut-status]'),
        ['显示 / 隐藏：Press CTRL+ALT+p', '新建任务：Press CTRL+ALT+n'], 15000);
    });
  });
});
