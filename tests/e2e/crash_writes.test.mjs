// Killing the program in the middle of a burst of additions loses nothing that was answered
// and never damages the database. LUMARO_CRASH_CYCLES sets the number of kills (make stress
// runs 200).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { processCommand, sleep, startDesktop } from './harness.mjs';
import { killProgram, startProgram } from './webdriver.mjs';

const CYCLES = Number(process.env.LUMARO_CRASH_CYCLES ?? 8);

// Four chains of the page's own insert, each call waiting for the one before; every answered
// id goes into window.__acked.
const BURST = `
  window.__acked = [];
  const post = (args) => window.webkit.messageHandlers.lumaro.postMessage({cmd: 'db_execute', args});
  const chain = async (c) => {
    for (let i = 0; ; i++) {
      const id = arguments[0] + '-' + c + '-' + i;
      await post({db: 'sqlite:orvanel.db', query: 'INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES (?, ?, ?, 0, ?, ?, ?)',
        values: [id, '崩溃测试 ' + id, null, Date.now(), i + 1, null]});
      window.__acked.push(id);
    }
  };
  for (let c = 0; c < 4; c++) chain(c);`;

test(`${CYCLES} kills during writes: every answered addition survives, the file stays sound`, async () => {
  const desktop = await startDesktop();
  const db = path.join(desktop.config, 'app.lumaro.desktop', 'orvanel.db');
  const sql = (query) => execFileSync('sqlite3', [db, query]).toString().trim();
  const acked = new Set();
  try {
    for (let cycle = 0; cycle < CYCLES; cycle++) {
      // A step that fails says which cycle and step it was, and what was running.
      let step = 'the start';
      const answered = await (async () => {
        const program = await startProgram(desktop);
        step = 'the burst';
        await program.session.execute(BURST, [`c${cycle}`]);
        await sleep(50 + Math.random() * 700);
        const acks = await program.session.execute('return window.__acked');
        step = 'the kill';
        await killProgram(program);
        return acks;
      })().catch((err) => {
        const running = readdirSync('/proc').filter((p) => /^\d+$/.test(p) && processCommand(Number(p))[0]?.endsWith('/lumaro'));
        throw new Error(`cycle ${cycle}, ${step}: ${err.message} (programs running: ${running.join(' ') || 'none'})`);
      });
      for (const id of answered) acked.add(id);
      assert.ok(answered.length > 0, `cycle ${cycle}: some additions were answered before the kill`);

      assert.equal(sql('PRAGMA integrity_check'), 'ok', `cycle ${cycle}`);
      const stored = new Set(sql("SELECT id FROM tasks WHERE title LIKE '崩溃测试 %'").split('\n'));
      const lost = [...acked].filter((id) => !stored.has(id));
      assert.deepEqual(lost, [], `cycle ${cycle}: answered additions missing`);
      if (process.env.LUMARO_CRASH_VERBOSE) console.log(`cycle ${cycle}: ${answered.length} answered, ${stored.size} stored`);
    }
  } finally {
    await desktop.stop();
  }
});
