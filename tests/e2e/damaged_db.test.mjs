// A database that is damaged or cannot be opened: the program starts without crashing, the page
// shows the start-up failure with the error, and a damaged file is left exactly as it was.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startDesktop, waitFor } from './harness.mjs';
import { pageDriver } from './page.mjs';
import { programPid, startSession } from './webdriver.mjs';

const PAGE = 4096;

/** A sound plan: the program's schema and indexes, 300 tasks, settings; checkpointed WAL. */
function soundPlan(file) {
  execFileSync('sqlite3', [file, `PRAGMA journal_mode=WAL;
    CREATE TABLE tasks (id TEXT PRIMARY KEY, title TEXT NOT NULL, date INTEGER, completed INTEGER NOT NULL DEFAULT 0,
      createdAt INTEGER NOT NULL, orderIndex REAL NOT NULL, originalDate INTEGER);
    CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
    CREATE INDEX tasks_by_day ON tasks (date, orderIndex, createdAt);
    CREATE INDEX tasks_in_plan_order ON tasks ((date IS NULL), date, orderIndex, createdAt);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
      INSERT INTO tasks SELECT printf('t%04d', i), '一件事 ' || i, 19000 + i % 30, 0, i, i, 19000 + i % 30 FROM n;
    INSERT INTO settings VALUES ('theme', 'DarkGreen');
    PRAGMA wal_checkpoint(TRUNCATE);`]);
}

const flip = (file, offset) => {
  const bytes = readFileSync(file);
  bytes[offset] ^= 0xff;
  writeFileSync(file, bytes);
};
const rootPage = (file, table) =>
  Number(execFileSync('sqlite3', [file, `SELECT rootpage FROM sqlite_schema WHERE name = '${table}'`]).toString());

const DAMAGES = [
  ['cut to a few bytes', (file) => truncateSync(file, 10)],
  ['cut inside the second page', (file) => truncateSync(file, PAGE + 1000)],
  ['the header\'s magic text flipped', (file) => flip(file, 3)],
  ['the header\'s page size flipped', (file) => flip(file, 16)],
  ['the page type of the tasks table flipped', (file) => flip(file, (rootPage(file, 'tasks') - 1) * PAGE)],
  ['the page type of the day index flipped', (file) => flip(file, (rootPage(file, 'tasks_by_day') - 1) * PAGE)],
];

describe('a damaged database', () => {
  let desktop, dir, file;
  before(async () => {
    desktop = await startDesktop();
    dir = path.join(desktop.config, 'app.lumaro.desktop');
    file = path.join(dir, 'orvanel.db');
  });
  after(async () => {
    await desktop?.stop();
  });

  /** Starts the program; resolves with what the page shows, once it shows either outcome. */
  async function start() {
    const session = await startSession(desktop);
    try {
      const host = await programPid(session);
      const shown = await waitFor('the page or its failure', () => session.execute(`
        const fatal = document.querySelector('.fatal');
        if (fatal) return {fatal: fatal.textContent};
        return document.getElementById('fab') ? {drawn: true} : null;`));
      assert.ok(existsSync(`/proc/${host}`), 'the program is still running');
      return shown;
    } finally {
      await session.quit();
    }
  }

  for (const [what, damage] of DAMAGES) {
    test(`${what}: the failure is shown and the file is untouched`, async () => {
      rmSync(dir, { recursive: true, force: true });
      mkdirSync(dir, { recursive: true });
      soundPlan(file);
      damage(file);
      const copy = readFileSync(file);
      const shown = await start();
      assert.match(shown.fatal ?? '', /^启动失败: .+/, JSON.stringify(shown));
      assert.ok(readFileSync(file).equals(copy), 'the damaged file is byte for byte as it was');
    });
  }

  test('a directory where the file should be: only the failure message', async () => {
    rmSync(dir, { recursive: true, force: true });
    mkdirSync(file, { recursive: true });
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

  test('an empty file is an empty database, and is made ready', async () => {
    rmSync(dir, { recursive: true, force: true });
    mkdirSync(dir, { recursive: true });
    writeFileSync(file, '');
    assert.deepEqual(await start(), { drawn: true });
    assert.match(execFileSync('sqlite3', [file, '.tables']).toString(), /settings\s+tasks/);
  });
});
