// Undo and redo against a real SQLite engine behind the fake bridge: steps restore rows exactly.
import { beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { installFakeHost } from './fake_host.mjs';

const host = installFakeHost();
const s = await import('../../page/src/store.js');
const h = await import('../../page/src/history.js');

// Each test starts from an empty history: steps left by the one before are undone first.
beforeEach(async () => {
  await s.openDatabase();
  while (await h.undo());
});

const rows = () => host.query('SELECT * FROM tasks ORDER BY id');

test('undo brings back exactly what a step changed, redo does it again, in order', async () => {
  host.loadScript(`DELETE FROM tasks;
    INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES ('a', '写周报', 20000, 0, 1734000000123, 2.5, 19998);
    INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES ('b', '买菜', NULL, 1, 1734000000456, 7, NULL);`);
  const original = rows();

  await h.recordStep('完成「写周报」', ['a'], () => s.setTaskCompleted('a', true));
  await h.recordStep('修改标题', ['a'], () => s.editTask('a', '写月报', null));
  await h.recordStep('删除「买菜」', ['b'], () => s.deleteTask('b'));
  const changed = rows();
  assert.deepEqual(changed.map((r) => [r.id, r.title, r.completed]), [['a', '写月报', 1]]);

  assert.equal((await h.undo()).label, '删除「买菜」');
  assert.deepEqual(rows().find((r) => r.id === 'b'), original.find((r) => r.id === 'b'),
    'the deleted row comes back whole: id, date, completed, createdAt, orderIndex, originalDate');
  assert.equal((await h.undo()).label, '修改标题');
  assert.equal((await h.undo()).label, '完成「写周报」');
  assert.deepEqual(rows(), original);
  assert.equal(await h.undo(), null, 'nothing more to undo');

  for (let i = 0; i < 3; i++) await h.redo();
  assert.deepEqual(rows(), changed);
  assert.equal(await h.redo(), null);
});

test('a new step clears what could be redone; a stale step restores what it recorded', async () => {
  host.loadScript(`DELETE FROM tasks; INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES ('a', '交电费', 19999, 0, 1, 3, 19999);`);
  await h.recordStep('完成', ['a'], () => s.setTaskCompleted('a', true));
  await h.undo();
  await h.recordStep('改名', ['a'], () => s.editTask('a', '交水费', null));
  assert.equal(await h.redo(), null, 'the undone step cannot be redone after a new one');

  // Carried over since (a change outside any step): undoing puts back the row as recorded.
  await s.carryOverUnfinished(20001);
  assert.equal(rows()[0].date, 20001);
  await h.undo();
  assert.deepEqual(rows(), [{ id: 'a', title: '交电费', date: 19999, completed: 0, createdAt: 1, orderIndex: 3, originalDate: 19999, rule: null, seriesId: null, time: null, remind: null, notes: null }]);
});

test('a failed write changes nothing and keeps the step to undo', async () => {
  host.loadScript(`DELETE FROM tasks; INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES ('a', 'x', 1, 0, 1, 1, 1), ('b', 'y', 1, 0, 2, 2, 1);`);
  await h.recordStep('删除两件', ['a', 'b'], async () => {
    await s.deleteTask('a');
    await s.deleteTask('b');
  });
  host.failNext('db_batch', 'disk I/O error (SQLite code 10)');
  await assert.rejects(h.undo(), /disk I\/O error/);
  assert.deepEqual(rows(), []);
  assert.equal((await h.undo()).label, '删除两件');
  assert.equal(rows().length, 2);
});

test(`only the last ${100} steps are kept`, async () => {
  assert.equal(h.HISTORY_LIMIT, 100);
  host.loadScript(`DELETE FROM tasks; INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES ('a', '0', 1, 0, 1, 1, 1);`);
  for (let i = 1; i <= 101; i++) await h.recordStep(`改成 ${i}`, ['a'], () => s.editTask('a', String(i), null));
  let undone = 0;
  while (await h.undo()) undone++;
  assert.equal(undone, 100);
  assert.equal(rows()[0].title, '1', 'the first step fell off the end');
});
