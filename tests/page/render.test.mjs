// The redraw that patches only what changed must leave exactly the markup of a redraw from
// scratch, after any sequence of changes; checked in a DOM implementation (happy-dom).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './dom.mjs';
import { installFakeHost } from './fake_host.mjs';

installDom();
installFakeHost();
const cal = await import('../../page/src/calendar.js');
const { pageState } = await import('../../page/src/state.js');
const { renderAll, renderTabChange, syncStateLabel } = await import('../../page/src/render.js');
const { syncOff } = await import('./fake_host.mjs');

const today = cal.today();
let serial = 0;
const task = (title, date, extra = {}) => ({
  id: `00000000-0000-4000-8000-${String(++serial).padStart(12, '0')}`, title, date, completed: false,
  createdAt: serial, orderIndex: serial, originalDate: date, ...extra,
});

/** The markup a redraw from scratch gives for the current state, in a fresh mount element. */
function scratchMarkup() {
  const patched = document.getElementById('app');
  const scratch = document.createElement('div');
  patched.id = '';
  scratch.id = 'app';
  document.body.append(scratch);
  const pending = pageState.pendingScrollToSelected;
  renderAll();
  pageState.pendingScrollToSelected = pending;
  const html = scratch.innerHTML;
  scratch.remove();
  patched.id = 'app';
  return html;
}

function setLists({ todayTasks = pageState.tasksToday, month = pageState.monthTasks, inbox = pageState.inbox } = {}) {
  const week = cal.dayNumberOf(cal.weekStart(cal.dateOfDay(pageState.weekSelectedDate)));
  Object.assign(pageState, {
    tasksToday: todayTasks,
    monthTasks: month,
    weekTasks: month.filter((t) => t.date >= week && t.date <= week + 6),
    inbox,
    weekDensity: new Map(month.map((t) => [t.date, 1])),
    monthDensity: new Map(month.map((t) => [t.date, 1])),
  });
}

const monthTasks = Array.from({ length: 60 }, (_, i) => task(`第${i}件 & <b>"引号"</b>`, today - (i % 5)));
const steps = [
  ['the first draw', () => setLists({ todayTasks: monthTasks.filter((t) => t.date === today), month: monthTasks,
    inbox: [task('<img src=x onerror=alert(1)>', null)] })],
  ['the new-task row opens', () => { pageState.inputActive = true; pageState.inputText = ''; }],
  ['typed text is drawn into the row', () => { pageState.inputText = "a<b>'c'"; }],
  ['the row closes and a task is added', () => {
    Object.assign(pageState, { inputActive: false, inputText: '' });
    const added = task('新的一件', today);
    setLists({ todayTasks: [...pageState.tasksToday, added], month: [...pageState.monthTasks, added] });
  }],
  ['a task is completed', () => {
    const done = { ...pageState.tasksToday[0], completed: true };
    const swap = (list) => list.map((t) => (t.id === done.id ? done : t));
    setLists({ todayTasks: swap(pageState.tasksToday), month: swap(pageState.monthTasks) });
  }],
  ['a task is being edited', () => { pageState.editingTaskId = pageState.tasksToday[1].id; }],
  ['the edit ends with a new title', () => {
    const renamed = { ...pageState.tasksToday[1], title: '改过的' };
    pageState.editingTaskId = null;
    const swap = (list) => list.map((t) => (t.id === renamed.id ? renamed : t));
    setLists({ todayTasks: swap(pageState.tasksToday), month: swap(pageState.monthTasks) });
  }],
  ['the month tab is shown', () => { pageState.tab = 'month'; renderTabChange(); }],
  ['a day of the month is chosen', () => { pageState.monthSelectedDate = today - 2; pageState.pendingScrollToSelected = true; }],
  ['the new-task row opens in the month', () => { pageState.inputActive = true; }],
  ['the context menu opens, then closes', () => { pageState.inputActive = false; pageState.contextMenu = { taskId: 'x', x: 10, y: 20 }; }],
  ['the menu is gone', () => { pageState.contextMenu = null; }],
  ['the picker opens', () => { pageState.picker = { taskId: 'x', visibleMonth: cal.firstOfMonth(new Date()) }; }],
  ['the picker closes; tasks are deleted', () => {
    pageState.picker = null;
    setLists({ month: pageState.monthTasks.filter((_, i) => i % 7 !== 3) });
  }],
  ['the next month, empty', () => {
    pageState.visibleMonth = cal.addMonths(pageState.visibleMonth, 1);
    setLists({ month: [] });
  }],
  ['back to the inbox tab, emptied', () => { pageState.tab = 'inbox'; renderTabChange(); setLists({ inbox: [] }); }],
];

test('after every change the patched page has the markup of a redraw from scratch', () => {
  const root = document.getElementById('app');
  for (const [what, change] of steps) {
    change();
    const expected = scratchMarkup();
    renderAll();
    assert.equal(root.innerHTML, expected, what);
  }
});

test('adding one task keeps the elements of the rows that did not change', () => {
  setLists({ todayTasks: [], month: monthTasks });
  pageState.tab = 'month';
  renderAll();
  const before = [...document.querySelectorAll('[data-page=month] .task-row')];
  setLists({ month: [...monthTasks, task('再一件', today)] });
  renderAll();
  const after = [...document.querySelectorAll('[data-page=month] .task-row')];
  assert.equal(after.length, before.length + 1);
  assert.ok(before.every((row) => after.includes(row)), 'the unchanged rows are the same elements');
});

test('ids from data stay inside their attribute', () => {
  const hostile = 'x" onclick="alert(1)" data-tab="inbox';
  setLists({ todayTasks: [task('标题', today, { id: hostile })], month: [], inbox: [task('待定', null, { id: "a'b<c>&" })] });
  pageState.tab = 'today';
  renderAll();
  const row = document.querySelector('[data-page=today] .task-row');
  assert.equal(row.getAttribute('data-id'), hostile);
  assert.deepEqual(row.getAttributeNames(), ['class', 'role', 'data-id']);
  pageState.tab = 'inbox';
  renderTabChange();
  assert.equal(document.querySelector('[data-page=inbox] .task-row').dataset.id, "a'b<c>&");
});

test('only the current page is drawn anew; a page beside it is drawn anew once its tab is shown', () => {
  pageState.tab = 'today';
  setLists({ todayTasks: [task('今天的', today)], month: [task('月里的', today)] });
  renderAll();
  pageState.tab = 'month';
  renderTabChange();
  const monthTitles = () => [...document.querySelectorAll('[data-page=month] .title')].map((e) => e.textContent);
  assert.deepEqual(monthTitles(), ['月里的']);
  pageState.tab = 'today';
  renderTabChange();
  const added = task('又加的', today);
  setLists({ todayTasks: [...pageState.tasksToday, added], month: [...pageState.monthTasks, added] });
  renderAll();
  assert.deepEqual(monthTitles(), ['月里的'], 'the month, out of sight, keeps what it showed');
  pageState.tab = 'month';
  renderTabChange();
  assert.deepEqual(monthTitles(), ['月里的', '又加的'], 'and shows the change when it comes into view');
});

test('the tab bar and the buttons outside the pages stay the same elements, changed or not', () => {
  pageState.tab = 'today';
  renderAll();
  const controls = () => [...document.querySelectorAll('[data-tab], [data-menu-btn], #fab')];
  const before = controls();
  setLists({ todayTasks: [task('又一件', today)] });
  renderAll();
  assert.ok(controls().every((el, i) => el === before[i]), 'a redraw keeps the unchanged controls');
  // Changed in place, then drawn again: still the same elements, with the redraw's markup.
  pageState.tab = 'week';
  renderTabChange();
  const shown = controls();
  renderAll();
  assert.ok(controls().every((el, i) => el === shown[i]));
  assert.equal(document.querySelector('[data-tab=week]').getAttribute('aria-selected'), 'true');
  // A control whose markup changed is the same element with the new markup (so that one under
  // the pointer keeps its hover state): the menu button opened, the round button saving.
  const menuButton = document.querySelector('[data-menu-btn]');
  const fab = document.getElementById('fab');
  const fabBefore = fab.outerHTML;
  pageState.menuOpen = true;
  pageState.inputActive = true;
  renderAll();
  assert.equal(document.querySelector('[data-menu-btn]'), menuButton);
  assert.equal(menuButton.getAttribute('aria-expanded'), 'true');
  assert.equal(document.getElementById('fab'), fab);
  assert.notEqual(fab.outerHTML, fabBefore);
  assert.equal(fab.getAttribute('aria-label'), '保存');
  pageState.menuOpen = false;
  pageState.inputActive = false;
  renderAll();
  assert.equal(fab.outerHTML, fabBefore, 'back as it was, attribute for attribute');
});

test('each week strip button is named first by the weekday and date it shows, then the day in full', () => {
  pageState.tab = 'week';
  renderAll();
  const buttons = [...document.querySelectorAll('[data-page=week] [data-week-day]')];
  assert.equal(buttons.length, 7);
  for (const button of buttons) {
    const day = Number(button.dataset.weekDay);
    const date = cal.dateOfDay(day);
    const shown = `${button.querySelector('.wd-label').textContent} ${button.querySelector('.dn').textContent}`;
    const full = `${date.getMonth() + 1}月${date.getDate()}日`;
    const label = button.getAttribute('aria-label');
    assert.ok(label.startsWith(`${shown}，${full} 周`), `${label} starts with ${shown} and the date`);
    assert.equal(label.endsWith('，今天'), day === today, label);
  }
  assert.ok(buttons.some((b) => Number(b.dataset.weekDay) === today), 'the week shown holds today');
});

test('the sync state in words: a keyring wait, then an upload\'s progress, then the state', () => {
  const account = { ...syncOff(), configured: true, server: 'https://dav.example/', user: 'alice', list: '工作' };
  const cases = [
    ['uploading', { state: 'syncing', progress: { done: 120, total: 1000 } }, '正在上传 120/1000'],
    ['syncing, nothing to upload', { state: 'syncing' }, '正在同步…'],
    ['waiting for the keyring', { state: 'syncing', waiting: 'keyring' }, '正在等待密钥环…'],
    ['the keyring before the progress', { state: 'syncing', waiting: 'keyring', progress: { done: 0, total: 3 } }, '正在等待密钥环…'],
    ['offline', { state: 'offline' }, '离线，网络恢复后继续同步'],
  ];
  pageState.syncDialog = null;
  for (const [name, change, label] of cases) {
    pageState.sync = { ...account, ...change };
    assert.equal(syncStateLabel(pageState.sync), label, name);
    renderAll();
    const indicator = document.querySelector('[data-sync-indicator]');
    assert.deepEqual([indicator?.getAttribute('aria-label'), indicator?.getAttribute('title')], [label, label], name);
  }
  pageState.sync = null;
});

test('the sync dialog lists the members the last pass skipped, by name, with why', () => {
  const skipped = [
    { href: 'https://dav.example/u/work/%E5%91%A8%E6%8A%A5%20(1).ics', reason: '无法读取的日历数据' },
    { href: '/u/work/bad%E4name.ics', reason: '<b>没有待办</b>' },
    { href: '/u/work/folder/', reason: '不是日历数据' },
  ];
  pageState.sync = { ...syncOff(), configured: true, server: 'https://dav.example/', user: 'alice', list: '工作', state: 'synced', skipped };
  pageState.syncDialog = { server: '', user: '', password: '', newList: '', found: null, choice: null, busy: false, error: null };
  renderAll();
  const rows = [...document.querySelectorAll('[data-sync-dialog] [data-sync-skipped-item]')];
  assert.deepEqual(rows.map((row) => [...row.children].map((e) => e.textContent)), [
    ['周报 (1).ics', '无法读取的日历数据'],
    ['bad%E4name.ics', '<b>没有待办</b>'], // not valid percent-encoding: as it is; markup as text
    ['folder', '不是日历数据'],
  ]);
  assert.equal(document.querySelector('[data-sync-skipped]')?.textContent,
    '服务器上有 3 项无法读取，同步时跳过了，服务器上的它们保持原样：');

  pageState.sync = { ...pageState.sync, skipped: [] };
  renderAll();
  assert.equal(document.querySelectorAll('[data-sync-skipped], [data-sync-skipped-item]').length, 0, 'none: nothing said');
  Object.assign(pageState, { sync: null, syncDialog: null });
  renderAll();
});
