// What is read from the page's state alone: the loaded task with an id, whichever list shows it,
// and the day a task typed in the current tab belongs to.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { today } from '../../page/src/calendar.js';
import { dayOfCurrentTab, findLoadedTask, pageState } from '../../page/src/state.js';

const task = (id, title) => ({ id, title, date: null, completed: false, createdAt: 0, orderIndex: 1, originalDate: null });

test('a loaded task is found in whichever list holds it; the first list that holds it wins', () => {
  Object.assign(pageState, {
    tasksToday: [task('a', '今天的')],
    weekTasks: [task('a', '周里的旧副本'), task('w', '本周的')],
    monthTasks: [task('m', '本月的')],
    inbox: [task('i', '待定的')],
  });
  const cases = [
    { name: 'today', id: 'a', title: '今天的' },
    { name: 'the week only', id: 'w', title: '本周的' },
    { name: 'the month only', id: 'm', title: '本月的' },
    { name: 'undecided', id: 'i', title: '待定的' },
  ];
  for (const c of cases) assert.equal(findLoadedTask(c.id)?.title, c.title, c.name);
  assert.equal(findLoadedTask('gone'), undefined);
});

test('a task typed in a tab belongs to its day: today, the selected week or month day, or none', () => {
  Object.assign(pageState, { weekSelectedDate: today() + 3, monthSelectedDate: today() + 20 });
  const cases = [
    { tab: 'today', day: today() },
    { tab: 'week', day: today() + 3 },
    { tab: 'month', day: today() + 20 },
    { tab: 'inbox', day: null },
  ];
  for (const c of cases) {
    pageState.tab = c.tab;
    assert.equal(dayOfCurrentTab(), c.day, c.tab);
  }
});
