// The once-a-minute day check, on a mocked clock.
import { after, test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './dom.mjs';
import { installFakeHost } from './fake_host.mjs';

// A minute before midnight; the page's modules read the clock when they load.
mock.timers.enable({ apis: ['setInterval', 'Date'], now: new Date(2026, 11, 16, 23, 59, 0).getTime() });
after(() => mock.timers.reset());
installDom();
const host = installFakeHost();
const cal = await import('../../page/src/calendar.js');
const store = await import('../../page/src/store.js');
const { pageState } = await import('../../page/src/state.js');
const { startDayWatch } = await import('../../page/src/startup.js');

// A failed rollover shows nothing; it is written to the console.
const logged = [];
mock.method(console, 'error', (...args) => logged.push(args.map(String).join(' ')));
const settle = async () => {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setImmediate(resolve));
};

test('a failed carry-over is tried again at the next check', async () => {
  const day = cal.today();
  await store.addTask('昨天没做完', day);
  startDayWatch();

  host.failNext('db_execute', 'disk I/O error (SQLite code 10)');
  mock.timers.tick(60000); // past midnight: the carry-over fails
  await settle();
  assert.equal(logged.length, 1);
  assert.match(logged[0], /disk I\/O error/);
  assert.equal((await store.listTasksOnDay(day + 1)).length, 0);

  mock.timers.tick(60000);
  await settle();
  const [task] = await store.listTasksOnDay(day + 1);
  assert.deepEqual([task?.title, task?.originalDate], ['昨天没做完', day]);
  assert.equal(pageState.monthSelectedDate, day + 1);
  assert.deepEqual([...document.querySelectorAll('[data-page=today] .carryover-tag')].map((e) => e.textContent), ['昨天']);

  // The new day asks for its backup; this host cannot take one, which the menu entry says quietly.
  assert.deepEqual(host.calls.filter((c) => c.cmd === 'backup_take').map((c) => c.args), [{ kind: 'daily' }]);
  assert.equal(pageState.backupError, 'unknown command: backup_take');
  assert.equal(document.querySelector('[data-menu-action=backups] .menu-warn')?.textContent, '备份失败');
  assert.equal(logged.length, 1, 'and nothing more in the console');
});
