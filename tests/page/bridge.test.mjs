// The page side of the bridge against a fake host transport.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const posted = [];
let answer = async () => null;
globalThis.window = {
  webkit: {
    messageHandlers: {
      lumaro: {
        async postMessage(message) {
          posted.push(message);
          return JSON.stringify(await answer(message));
        },
      },
    },
  },
};
const { invoke, listen } = await import('../../page/src/bridge.js');

test('invoke sends {cmd, args} and resolves with the result', async () => {
  answer = async () => [1, 7];
  assert.deepEqual(await invoke('db_execute', { db: 'h', query: 'q', values: [] }), [1, 7]);
  assert.deepEqual(posted.at(-1), { cmd: 'db_execute', args: { db: 'h', query: 'q', values: [] } });
  await invoke('window_hide');
  assert.deepEqual(posted.at(-1), { cmd: 'window_hide', args: {} });
});

test('invoke rejects with the host error text', async () => {
  for (const thrown of [new Error('unknown command: x'), 'unknown command: x', { message: 'unknown command: x' }]) {
    answer = async () => {
      throw thrown;
    };
    await assert.rejects(invoke('x'), (err) => err === 'unknown command: x');
  }
});

test('listen subscribes and receives the payloads of its own subscription only', async () => {
  let next = 10;
  answer = async (m) => (m.cmd === 'event_listen' ? next++ : null);
  const seen = [];
  const a = await listen('theme-changed', (p) => seen.push(['a', p]));
  const b = await listen('theme-changed', (p) => seen.push(['b', p]));
  assert.deepEqual(posted.slice(-2).map((m) => m.args), [{ event: 'theme-changed' }, { event: 'theme-changed' }]);
  window.__lumaroDeliver({ event: 'theme-changed', id: a, payload: 'WarmSand' });
  window.__lumaroDeliver({ event: 'theme-changed', id: b, payload: 'DarkGreen' });
  window.__lumaroDeliver({ event: 'theme-changed', id: 999, payload: 'ignored' });
  assert.deepEqual(seen, [['a', 'WarmSand'], ['b', 'DarkGreen']]);
});

test('the database wrapper names the execute answer and passes values through', async () => {
  const { openDb, execute, select } = await import('../../page/src/db.js');
  answer = async (m) => ({ db_open: 'handle', db_execute: [3, 42], db_select: [{ v: 1 }] })[m.cmd];
  assert.equal(await openDb('sqlite:orvanel.db'), 'handle');
  assert.deepEqual(posted.at(-1), { cmd: 'db_open', args: { db: 'sqlite:orvanel.db' } });
  assert.deepEqual(await execute('handle', 'DELETE FROM t WHERE id = ?', ['a']), { rowsAffected: 3, lastInsertId: 42 });
  assert.deepEqual(posted.at(-1).args, { db: 'handle', query: 'DELETE FROM t WHERE id = ?', values: ['a'] });
  assert.deepEqual(await select('handle', 'SELECT 1 AS v'), [{ v: 1 }]);
  assert.deepEqual(posted.at(-1).args.values, []);
});

test('a delivery that comes before its subscription is known waits for the handler', async () => {
  let release;
  const answered = new Promise((resolve) => { release = resolve; });
  answer = async (m) => (m.cmd === 'event_listen' ? answered : null);
  const seen = [];
  const subscribing = listen('add-task-requested', (p) => seen.push(p));
  await null;
  // The host delivers what it kept for the new subscription before the page reads the answer.
  window.__lumaroDeliver({ event: 'add-task-requested', id: 77, payload: '买牛奶' });
  window.__lumaroDeliver({ event: 'add-task-requested', id: 78, payload: 'not mine' });
  release(77);
  assert.equal(await subscribing, 77);
  assert.deepEqual(seen, ['买牛奶']);
  window.__lumaroDeliver({ event: 'add-task-requested', id: 77, payload: '寄快递' });
  assert.deepEqual(seen, ['买牛奶', '寄快递']);
});
