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
const { installInput, startDayWatch } = await import('../../page/src/startup.js');
const { finishEditing, startEditing } = await import('../../page/src/actions.js');
const { editField } = await import('../../page/src/render.js');
const { refresh } = await import('../../page/src/reload.js');

// A failed rollover shows nothing; it is written to the console.
const logged = [];
mock.method(console, 'error', (...args) => logged.push(args.map(String).join(' ')));
const settle = async () => {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setImmediate(resolve));
};
installInput();
startDayWatch();

/** Moves the mocked clock on to `when`, each minute's check running on the way. */
async function tickTo(when) {
  mock.timers.tick(when.getTime() - Date.now());
  await settle();
}

/** The next local 23:59:59 from the mocked clock's now. */
function justBeforeMidnight() {
  const now = new Date();
  const when = new Date(now.getFullYear(), now.getMonth(), now.getDate(), 23, 59, 59);
  return when.getTime() > now.getTime() ? when : new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, 23, 59, 59);
}

const todayTitles = () => [...document.querySelectorAll('[data-page=today] .task-row')].map((row) =>
  [row.querySelector('.title, .edit-input')?.textContent || row.querySelector('.edit-input')?.value,
    row.querySelector('.carryover-tag')?.textContent ?? null]);

test('a failed carry-over is tried again at the next check', async () => {
  const day = cal.today();
  await store.addTask('昨天没做完', day);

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

test('a title being typed at 23:59:59 keeps its text and caret through midnight; the new day shows once the edit ends', async () => {
  host.loadScript('DELETE FROM tasks');
  await tickTo(justBeforeMidnight());
  const day = cal.today();
  const id = await store.addTask('写周报', day);
  pageState.tab = 'today';
  await refresh();

  startEditing(id);
  await settle();
  const field = editField(id);
  assert.ok(field && document.activeElement === field, 'the edit field has the focus');
  field.value = '写完周报再交';
  field.setSelectionRange(3, 3);

  await tickTo(new Date(Date.now() + 2000)); // the check at 00:00:00 finds a new day
  assert.ok(editField(id) === field, 'the same edit field');
  assert.ok(document.activeElement === field, 'still focused');
  assert.deepEqual([field.value, field.selectionStart, field.selectionEnd], ['写完周报再交', 3, 3]);
  assert.equal(pageState.editingTaskId, id);

  // The day has moved on underneath: the task was carried over already, and the redraw follows
  // the end of the edit.
  const [carried] = await store.listTasksOnDay(day + 1);
  assert.deepEqual([carried?.id, carried?.originalDate], [id, day]);
  await finishEditing(true);
  assert.equal(pageState.monthSelectedDate, day + 1);
  assert.deepEqual(todayTitles(), [['写完周报再交', '昨天']]);
  assert.deepEqual(host.query('SELECT title, date FROM tasks'), [{ title: '写完周报再交', date: day + 1 }]);
});

test('a row being dragged at midnight stays under the pointer; the new day shows once it is let go', async () => {
  host.loadScript('DELETE FROM tasks');
  await tickTo(justBeforeMidnight());
  const day = cal.today();
  await store.addTask('一', day);
  await store.addTask('二', day);
  pageState.tab = 'today';
  await refresh();

  const row = document.querySelector('[data-page=today] .task-row .title').closest('.task-row');
  row.dispatchEvent(new window.MouseEvent('mousedown', { bubbles: true, button: 0, clientY: 100 }));
  document.dispatchEvent(new window.MouseEvent('mousemove', { bubbles: true, clientY: 130 }));
  assert.ok(row.classList.contains('dragging'));

  await tickTo(new Date(Date.now() + 2000));
  assert.ok(row.isConnected && row.classList.contains('dragging'), 'the dragged row is still there');
  assert.equal(pageState.monthSelectedDate, day + 1, 'the day moved on underneath');

  document.dispatchEvent(new window.MouseEvent('mouseup', { bubbles: true, clientY: 130 }));
  await settle();
  // The drop went through (this DOM lays nothing out: every row lies above the pointer), and
  // the list shows the new day.
  assert.deepEqual(todayTitles(), [['二', '昨天'], ['一', '昨天']]);
});
