// The planner end to end, as a new user meets it: where the window goes and comes back, what a
// broken database shows, tasks that move on by themselves, and the export.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  LUMARO_BIN, findWindows, geometry, startDesktop, waitFor, waitForEqual, x,
} from './harness.mjs';
import { today as todayNumber } from '../../page/src/calendar.js';
import { FAKETIME_LIB, dayNumber, pageDriver } from './page.mjs';
import { clickItem, findIndicator } from './tray.mjs';
import { startSession } from './webdriver.mjs';

const SCHEMA = 'CREATE TABLE tasks (id TEXT PRIMARY KEY, title TEXT NOT NULL, date INTEGER, ' +
  'completed INTEGER NOT NULL DEFAULT 0, createdAt INTEGER NOT NULL, orderIndex REAL NOT NULL, originalDate INTEGER); ' +
  'CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);';

const dbFile = (desktop) => path.join(desktop.config, 'app.lumaro.desktop', 'orvanel.db');
const sqlite = (desktop, sql) => execFileSync('sqlite3', [dbFile(desktop), sql], { encoding: 'utf8' }).trim();

function seedFile(desktop, sql) {
  mkdirSync(path.dirname(dbFile(desktop)), { recursive: true });
  sqlite(desktop, SCHEMA + sql);
}

/** The program started through a wrapper that runs it on faketime's clock. */
function fakeClockBinary(desktop, faketime) {
  const wrapper = path.join(desktop.root, 'lumaro-faketime');
  writeFileSync(wrapper, `#!/bin/sh\nexport LD_PRELOAD='${FAKETIME_LIB}' FAKETIME='${faketime}'\nexec '${LUMARO_BIN}' "$@"\n`);
  chmodSync(wrapper, 0o755);
  return wrapper;
}

async function panel(desktop) {
  const [id] = await waitFor('the panel', () => findWindows(desktop, 'Lumaro', { visible: true })
    .then((ids) => ids.length && ids));
  return id;
}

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

describe('start-up', () => {
  let desktop;
  before(async () => (desktop = await startDesktop()));
  after(async () => desktop?.stop());

  test('a database that cannot be opened: only the failure message', async () => {
    mkdirSync(dbFile(desktop), { recursive: true }); // a directory where the file should be
    const session = await startSession(desktop);
    try {
      const page = pageDriver(session);
      const shown = await waitFor('the failure message', () => session.execute(`const app = document.getElementById('app');
        return app.children.length === 1 && app.firstElementChild.className === 'fatal' && app.innerHTML`));
      assert.match(shown, /^<div class="fatal">启动失败: .+<\/div>$/);
      assert.equal(await page.count('header, nav, #fab'), 0);
    } finally {
      await session.quit();
    }
  });
});

describe('unfinished tasks move on', () => {
  let desktop;
  before(async () => (desktop = await startDesktop()));
  after(async () => desktop?.stop());

  test('at start-up, yesterday\'s and older open tasks are today\'s, tagged', async () => {
    const today = todayNumber();
    seedFile(desktop, `
      INSERT INTO tasks VALUES ('y', '昨天没做完', ${today - 1}, 0, 1, 1, ${today - 1});
      INSERT INTO tasks VALUES ('o', '三天前的', ${today - 3}, 0, 2, 2, ${today - 3});
      INSERT INTO tasks VALUES ('d', '做完了的', ${today - 1}, 1, 3, 3, ${today - 1});`);
    const session = await startSession(desktop);
    try {
      const page = pageDriver(session);
      await page.ready();
      assert.deepEqual(await session.execute(`return [...document.querySelectorAll('[data-page=today] .task-row')].map((r) =>
        [r.querySelector('.title').textContent, r.querySelector('.carryover-tag') && r.querySelector('.carryover-tag').textContent])`),
      [['昨天没做完', '昨天'], ['三天前的', '3天前']]);
      assert.equal(sqlite(desktop, "SELECT date FROM tasks WHERE id = 'd'"), String(today - 1), 'done tasks stay');
    } finally {
      await session.quit();
    }
  });

  test('across midnight the page follows the new day within a minute, on the same tab', async () => {
    const eve = dayNumber(2024, 12, 31);
    sqlite(desktop, `DELETE FROM tasks; INSERT INTO tasks VALUES ('t', '跨年的事', ${eve}, 0, 1, 1, ${eve});`);
    // Four times as fast: the minute's check comes within seconds, and the engine's own
    // time-outs, which run on the same clock, keep enough room. A minute before midnight
    // (15 s of real time) leaves room for a slow start on a busy machine.
    const binary = fakeClockBinary(desktop, '@2024-12-31 23:59:00 x4');
    const session = await startSession(desktop, { binary });
    try {
      const page = pageDriver(session);
      await page.ready();
      await page.showTab('week');
      assert.deepEqual(await page.texts('[data-page=week] .day-inner.sel .dn'), ['31']);
      const newYear = dayNumber(2025, 1, 1);
      await waitForEqual('the new day selected', () => session.execute(
        `const s = document.querySelector('[data-page=week] .day-inner.sel'); return s && s.parentElement.dataset.weekDay`),
      String(newYear), 60000);
      assert.deepEqual(await page.texts('[data-page=today] .carryover-tag'), ['昨天']);
      assert.equal(await page.attr('.tab.sel', 'data-tab'), 'week', 'the tab stays');
      assert.equal(sqlite(desktop, "SELECT date || ' ' || originalDate FROM tasks WHERE id = 't'"), `${newYear} ${eve}`);
    } finally {
      await session.quit();
    }
  });
});

describe('export', () => {
  let desktop, session, page;
  before(async () => {
    desktop = await startDesktop();
    seedFile(desktop, "INSERT INTO tasks VALUES ('u', '学吉他 #1 *慢慢来*', NULL, 0, 1, 1, NULL);");
    session = await startSession(desktop);
    page = pageDriver(session);
    await page.ready();
  });
  after(async () => {
    await session?.quit();
    await desktop?.stop();
  });

  async function saveThroughDialog(target) {
    const dialog = await waitFor('the save dialog', () => findWindows(desktop, 'Save File', { visible: true })
      .then((ids) => ids[0]));
    await x(desktop, 'xdotool', 'windowfocus', '--sync', dialog, 'key', 'ctrl+a', 'type', target);
    await x(desktop, 'xdotool', 'key', 'Return');
    await waitFor(`${target} to be written`, () => existsSync(target));
    const text = readFileSync(target, 'utf8');
    assert.match(text, /^# Lumaro — 计划导出\n导出时间：\d{4}-\d\d-\d\d \d\d:\d\d\n\n## 待定\n- 学吉他 #1 \*慢慢来\*\n$/);
  }

  test('from the header menu', async () => {
    await page.click('[data-menu-btn]');
    await waitForEqual('the menu', () => page.classes('[data-menu-main]').then((c) => c.includes('open')), true);
    await new Promise((resolve) => setTimeout(resolve, 250));
    await page.click('[data-menu-action=export]');
    await saveThroughDialog(path.join(desktop.root, 'from-menu.md'));
  });

  test('from the tray, with the window hidden', async () => {
    const id = await panel(desktop);
    await session.invoke('window_hide', {});
    await waitFor('hidden', async () => (await findWindows(desktop, 'Lumaro', { visible: true })).length === 0);
    await clickItem(desktop, await findIndicator(desktop), '导出计划…');
    await waitForEqual('shown again', () => findWindows(desktop, 'Lumaro', { visible: true }), [id]);
    await saveThroughDialog(path.join(desktop.root, 'from-tray.md'));
  });
});
