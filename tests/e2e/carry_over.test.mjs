// Unfinished tasks move on by themselves in the real program: at start-up they become today's,
// and at midnight (on a fast fake clock) the page follows the new day.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { LUMARO_BIN, startDesktop, waitForEqual } from './harness.mjs';
import { FAKETIME_LIB, dayNumber, pageDriver } from './page.mjs';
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

describe('unfinished tasks move on', () => {
  let desktop;
  before(async () => (desktop = await startDesktop()));
  after(async () => desktop?.stop());

  test('at start-up, yesterday\'s and older open tasks are today\'s, tagged', async () => {
    // On a clock pinned to a morning: yesterday stays yesterday however long the start takes.
    const today = dayNumber(2026, 3, 11);
    seedFile(desktop, `
      INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES ('y', '昨天没做完', ${today - 1}, 0, 1, 1, ${today - 1});
      INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES ('o', '三天前的', ${today - 3}, 0, 2, 2, ${today - 3});
      INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES ('d', '做完了的', ${today - 1}, 1, 3, 3, ${today - 1});`);
    const session = await startSession(desktop, { binary: fakeClockBinary(desktop, '@2026-03-11 10:00:00') });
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
    sqlite(desktop, `DELETE FROM tasks; INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES ('t', '跨年的事', ${eve}, 0, 1, 1, ${eve});`);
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
      assert.equal(await page.attr('.tab.sel', 'data-tab'), 'week', 'the tab stays');
      await page.showTab('today');
      assert.deepEqual(await page.texts('[data-page=today] .carryover-tag'), ['昨天']);
      assert.equal(sqlite(desktop, "SELECT date || ' ' || originalDate FROM tasks WHERE id = 't'"), `${newYear} ${eve}`);
    } finally {
      await session.quit();
    }
  });
});
