// Recurring tasks in the real program: a rule set from the row's menu with the keyboard alone,
// the week and the month showing the occurrences to come, completing one with the toast's 撤销,
// and a task of 待定 that gets its day first.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startDesktop, waitForEqual } from './harness.mjs';
import { dayNumber } from './page.mjs';
import { startPinned } from './keys.mjs';

// A Wednesday in the middle of a month, as the keyboard test runs on.
const CLOCK = '@2026-03-11 10:00:00';

describe('recurring tasks', () => {
  let desktop, session, page, key, fresh;
  const day = dayNumber(2026, 3, 11);
  const db = async (where = '1') => (await session.invoke('db_select', {
    db: 'sqlite:orvanel.db', values: [],
    query: `SELECT id, title, date, originalDate, completed, rule, seriesId FROM tasks WHERE ${where} ORDER BY date, orderIndex`,
  })).value;
  const focused = () => page.run('const e = document.activeElement; return e.getAttribute("aria-label") || e.textContent');
  const marked = (selector, attr) => page.run(`return [...document.querySelectorAll(arguments[0])]
    .filter((e) => e.querySelector('.rmark')).map((e) => Number(e.getAttribute(arguments[1])))`, [selector, attr]);

  before(async () => {
    desktop = await startDesktop();
    ({ session, page, key, fresh } = await startPinned(desktop, CLOCK));
  });
  after(async () => {
    await session?.quit();
    await desktop?.stop();
  });

  test('by keys alone: 每周一、三, five times; the week and the month show what comes', async () => {
    await fresh([{ id: 'w', title: '浇花', date: day }]);
    await key('ctrl+1', 'Tab');
    assert.equal(await focused(), '浇花');
    await key('shift+F10');
    await waitForEqual('the row menu', focused, '编辑');
    await key('Down');
    assert.equal(await focused(), '重复…');
    await key('Return');
    await waitForEqual('the dialog, on its chosen kind', focused, '不重复');
    await key('Down', 'Down', 'Down');
    assert.equal(await focused(), '每周');
    // The interval, then the seven days: Wednesday, the task's day, is on already.
    await key('Tab', 'Tab');
    assert.equal(await focused(), '周一');
    await key('space');
    assert.equal(await page.attr('[data-repeat-weekday="0"]', 'aria-pressed'), 'true');
    await key('Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab');
    assert.equal(await focused(), '永不');
    await key('Right', 'Right');
    assert.equal(await focused(), '共几次');
    await key('Tab');
    assert.equal(await focused(), '次数');
    await key('ctrl+a');
    await page.type('[data-repeat-field="count"]', '5\uE007');
    await waitForEqual('the rule stored', async () => (await db())[0].rule, 'FREQ=WEEKLY;BYDAY=MO,WE;COUNT=5');
    // The dialog closes and the toast comes once the write is back.
    await waitForEqual('the dialog closed', () => page.count('[data-repeat-dialog]'), 0);
    await waitForEqual('the toast', () => page.texts('#toast .toast-text'), ['「浇花」将每周一、三，共5次重复']);
    await waitForEqual('the row\'s mark', () => page.attr('[data-page=today] .repeat-mark', 'aria-label'),
      '重复：每周一、三，共5次');

    // The next week: its Monday and Wednesday are marked, and listed as read-only rows.
    await key('ctrl+2', 'Tab');
    assert.equal(await page.run('return document.activeElement.dataset.weekDay'), String(day));
    await key('Down');
    await waitForEqual('next week\'s marks', () => marked('[data-week-day]', 'data-week-day'), [day + 5, day + 7]);
    assert.match(await page.attr(`[data-week-day="${day + 5}"]`, 'aria-label'), /^一 16，.*有重复任务$/);
    assert.deepEqual(await page.texts('[data-page=week] [data-day-section] .occurrence-row .title'), ['浇花', '浇花']);
    assert.equal(await page.count('[data-page=week] .occurrence-row [data-row-focus]'), 0, 'read-only');

    // The month: the four occurrences left after today, and no more.
    await key('ctrl+3');
    await waitForEqual('the month\'s marks', () => marked('[data-month-day]', 'data-month-day'),
      [day + 5, day + 7, day + 12, day + 14]);
    assert.equal(await page.run('return window.__pointer'), 0, 'not one pointer event');
  });

  test('completing an occurrence moves the series on; the toast\'s 撤销 takes back both', async () => {
    await fresh([{ id: 'w', title: '浇花', date: day, rule: 'FREQ=WEEKLY;BYDAY=MO,WE;COUNT=5' }]);
    await key('ctrl+1', 'Tab', 'space');
    await waitForEqual('the series on Monday, one done today', async () => (await db()).map((t) =>
      [t.id === 'w' ? 'series' : 'done', t.date, t.completed, t.rule, t.seriesId]),
    [['done', day, 1, null, 'w'], ['series', day + 5, 0, 'FREQ=WEEKLY;BYDAY=MO,WE;COUNT=4', null]]);
    await waitForEqual('the toast', () => page.texts('#toast .toast-text'), ['已完成「浇花」，下次：3月16日']);
    await waitForEqual('the done copy today', () => page.texts('[data-page=today] .task-row .title'), ['浇花']);
    assert.equal(await page.attr('[data-page=today] .circle', 'aria-checked'), 'true', 'today keeps its done one');

    // The iCalendar export of the plan as it stands: the series moved on, and the done one apart.
    const plan = (await session.invoke('db_select', { db: 'sqlite:orvanel.db', values: [], query: 'SELECT * FROM tasks' })).value
      .map((t) => ({ ...t, completed: t.completed !== 0 }));
    const { text } = (await session.invoke('ics_build', { tasks: plan })).value;
    const todos = text.split('BEGIN:VTODO').slice(1).map((todo) => todo.replace(/\r\n /g, ''));
    const series = todos.find((todo) => todo.includes('UID:w\r\n'));
    const done = todos.find((todo) => !todo.includes('UID:w\r\n'));
    for (const line of ['DTSTART;VALUE=DATE:20260316', 'DUE;VALUE=DATE:20260316', 'RRULE:FREQ=WEEKLY;BYDAY=MO,WE;COUNT=4',
      'STATUS:NEEDS-ACTION']) assert.ok(series.includes(`${line}\r\n`), `the series has ${line}:\n${series}`);
    for (const line of ['DUE;VALUE=DATE:20260311', 'STATUS:COMPLETED', 'X-LUMARO-SERIES:w']) {
      assert.ok(done.includes(`${line}\r\n`), `the done one has ${line}:\n${done}`);
    }
    assert.ok(!done.includes('RRULE') && !series.includes('COMPLETED:'), 'no rule on the done one, the series not completed');

    await page.click('[data-toast-action]');
    await waitForEqual('both back', async () => (await db()).map((t) => [t.id, t.date, t.completed, t.rule]),
      [['w', day, 0, 'FREQ=WEEKLY;BYDAY=MO,WE;COUNT=5']]);
  });

  test('the editor offers 重复… beside the title: the title is saved, then the rule is asked for', async () => {
    await fresh([{ id: 'w', title: '浇花', date: day }]);
    await key('ctrl+1', 'Tab', 'F2');
    assert.equal(await page.run('return document.activeElement.className'), 'edit-input');
    await key('ctrl+a');
    await page.type('.edit-input', '给花浇水');
    await key('Tab', 'Tab'); // past the notes, under the title
    assert.equal(await focused(), '重复…', 'the field and its button are one editor');
    await key('Return');
    await waitForEqual('the repeat dialog', () => page.count('[data-repeat-dialog]'), 1);
    assert.equal((await db())[0].title, '给花浇水', 'the title was saved first');
    await key('Down', 'Return', 'Tab', 'Tab', 'Tab', 'Return'); // 每天, then 确定
    await waitForEqual('the rule', async () => (await db())[0].rule, 'FREQ=DAILY');
  });

  test('a task of 待定 asks for its day first, then for its rule', async () => {
    await fresh([{ id: 'u', title: '学吉他', date: null }]);
    await key('ctrl+4', 'Tab', 'shift+F10', 'Down');
    assert.equal(await focused(), '重复…');
    await key('Return');
    await waitForEqual('the picker first', () => page.count('.date-picker[role=dialog]'), 1);
    await key('Right', 'Return');
    await waitForEqual('the repeat dialog next', () => page.count('[data-repeat-dialog]'), 1);
    await key('Down', 'Return');
    assert.equal(await focused(), '每天');
    await key('Tab', 'Tab', 'Tab', 'Return'); // the interval, the end, then 确定
    await waitForEqual('a day, then a rule', async () => (await db()).map((t) => [t.date, t.rule]), [[day + 1, 'FREQ=DAILY']]);
  });
});
