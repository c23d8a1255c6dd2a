// Killing the program at random moments while it restores a backup leaves either the plan as it
// was or the restored one, never a mix, and a sound file. LUMARO_RESTORE_CYCLES sets the number
// of kills (make stress runs 200).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { sleep, startDesktop } from './harness.mjs';
import { killProgram, startProgram } from './webdriver.mjs';

const CYCLES = Number(process.env.LUMARO_RESTORE_CYCLES ?? 20);

// Two plans of different sizes, so that a mix of them shows in the count as well as the titles.
const PLANS = { A: 12000, B: 9000 };
const BACKUPS = { A: 'orvanel-daily-20261201T000000Z.db', B: 'orvanel-daily-20261202T000000Z.db' };

function makePlan(file, letter) {
  execFileSync('sqlite3', [file, `PRAGMA journal_mode = WAL;
    CREATE TABLE tasks (id TEXT PRIMARY KEY, title TEXT NOT NULL, date INTEGER, completed INTEGER NOT NULL DEFAULT 0,
      createdAt INTEGER NOT NULL, orderIndex REAL NOT NULL, originalDate INTEGER);
    CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${PLANS[letter]})
    INSERT INTO tasks SELECT '${letter}' || i, '${letter} 计划第 ' || i || ' 项', 20000 + i % 30, i % 2, i, i, NULL FROM n;`]);
}

test(`${CYCLES} kills during restores: the old plan or the restored one, never a mix`, async () => {
  const desktop = await startDesktop();
  const dir = path.join(desktop.config, 'app.lumaro.desktop');
  const db = path.join(dir, 'orvanel.db');
  mkdirSync(path.join(dir, 'backups'), { recursive: true, mode: 0o700 });
  makePlan(db, 'A');
  for (const letter of ['A', 'B']) makePlan(path.join(dir, 'backups', BACKUPS[letter]), letter);
  const sql = (query) => execFileSync('sqlite3', [db, query]).toString().trim();
  /** Which plan the file holds, or a description of the mix. */
  const plan = () => {
    const [count, first, last] = sql("SELECT count(*), min(substr(id, 1, 1)), max(substr(id, 1, 1)) FROM tasks WHERE id GLOB '[AB]*'").split('|');
    return first === last && Number(count) === PLANS[first] ? first : `${count} tasks from ${first} to ${last}`;
  };
  const outcomes = { kept: 0, restored: 0 };
  try {
    for (let cycle = 0; cycle < CYCLES; cycle++) {
      const from = plan();
      const to = from === 'A' ? 'B' : 'A';
      let step = 'the start';
      await (async () => {
        const program = await startProgram(desktop);
        step = 'the restore';
        await program.session.execute(`window.webkit.messageHandlers.lumaro.postMessage({cmd: 'backup_restore', args: {name: arguments[0]}});`,
          [BACKUPS[to]]);
        await sleep(Math.random() * 400);
        step = 'the kill';
        await killProgram(program);
      })().catch((err) => {
        throw new Error(`cycle ${cycle}, ${step}: ${err.message}`);
      });
      assert.equal(sql('PRAGMA integrity_check'), 'ok', `cycle ${cycle}`);
      const now = plan();
      assert.ok(now === from || now === to, `cycle ${cycle}: restoring ${to} over ${from} left ${now}`);
      outcomes[now === from ? 'kept' : 'restored']++;
    }
    if (process.env.LUMARO_CRASH_VERBOSE) console.log(`the old plan kept ${outcomes.kept} times, restored ${outcomes.restored} times`);
  } finally {
    await desktop.stop();
  }
});
