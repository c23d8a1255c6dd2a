// A task's time of day and reminder in the real program: set through the dialog by pointer and
// by keys alone, stored in both columns, shown before the title; cleared with the day when the
// task moves to 待定; a task of 待定 gets its day first; the default reminder time stored in the
// settings; a series' time on its coming days and its done occurrence.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { sleep, startDesktop, waitForEqual, x } from './harness.mjs';
import { dayNumber } from './page.mjs';
import { startPinned } from './keys.mjs';

// A Wednesday morning in the middle of a month.
const CLOCK = '@2026-03-11 10:00:00';

describe('time and reminders', () => {
  let desktop, session, page, key, fresh;
  const day = dayNumber(2026, 3, 11);
  const select = async (query) => {
    const answer = await session.invoke('db_select', { db: 'sqlite:orvanel.db', values: [], query });
    if (!answer.ok) throw new Error(answer.error);
    return answer.value;
  };
  const db = () => select('SELECT id, date, completed, time, remind, seriesId FROM tasks ORDER BY date, orderIndex');
  const typeKeys = async (text) => {
    await x(desktop, 'xdotool', 'type', '--delay', '80', text);
    await sleep(250);
  };
  const focused = () => page.run('const e = document.activeElement; return e.getAttribute("aria-label") || e.textContent');
  const rowMenu = (id) => page.run(`document.querySelector('.page [data-id="${id}"]').dispatchEvent(
    new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: 60, clientY: 200}))`);
  const toast = () => page.texts('#toast .toast-text');

  before(async () => {
    desktop = await startDesktop();
    ({ session, page, key, fresh } = await startPinned(desktop, CLOCK));
  });
  after(async () => {
    await session?.quit();
    await desktop?.stop();
  });

  test('by pointer: a bad time is refused in the dialog, a time and a reminder are stored and shown, 撤销 takes them back', async () => {
    await fresh([{ id: 'a', title: '开会', date: day }, { id: 'b', title: '写周报', date: day, order: 2 }]);
    await rowMenu('a');
    assert.deepEqual(await page.texts('.context-menu li'), ['编辑', '重复…', '时间与提醒…', '添加备注', '移到待定', '删除']);
    await page.click('[data-ctx-action=time]');
    await page.click('[data-reminder-field]');
    await page.type('[data-reminder-field]', '9:5');
    await page.click('[data-reminder-action=ok]');
    await waitForEqual('the error', () => page.texts('[data-reminder-error]'), ['时间要写成 14:30 这样，24 小时制，从 0:00 到 23:59']);
    assert.deepEqual((await db()).map((t) => [t.time, t.remind]), [[null, null], [null, null]], 'nothing stored');

    // Picked from the list, then typed over.
    await page.click('[data-reminder-pick] option[value="07:30"]');
    await waitForEqual('the picked time in the field', () => page.run('return document.querySelector("[data-reminder-field]").value'), '07:30');
    await page.run('const f = document.querySelector("[data-reminder-field]"); f.select();');
    await page.type('[data-reminder-field]', '14:30');
    await page.click('[data-reminder-remind="15"]');
    await page.click('[data-reminder-action=ok]');
    await waitForEqual('both columns', async () => (await db()).map((t) => [t.id, t.time, t.remind]),
      [['a', 870, 15], ['b', null, null]]);
    await waitForEqual('the toast', toast, ['「开会」：14:30，提前 15 分钟提醒']);
    await waitForEqual('the row', () => page.run(`const row = document.querySelector('[data-page=today] [data-id=a]');
      return [...row.children].map((e) => e.className.baseVal ?? e.className).concat([row.querySelector('.task-time').textContent,
        row.querySelector('.reminder-mark').getAttribute('aria-label'), row.querySelector('[role=checkbox]').getAttribute('aria-label')])`),
    ['circle', 'task-time', 'title', 'reminder-mark', '14:30', '提前 15 分钟提醒', '开会，14:30，提前 15 分钟提醒']);
    assert.deepEqual(await page.texts('[data-page=today] .task-row .title'), ['开会', '写周报'], 'the order stays');

    await page.click('[data-toast-action]');
    await waitForEqual('taken back', async () => (await db()).map((t) => [t.time, t.remind]), [[null, null], [null, null]]);
    await waitForEqual('the row without them', () => page.count('[data-page=today] .task-time, [data-page=today] .reminder-mark'), 0);
  });

  test('by keys alone: T on a row, a time typed, an arrow to the reminder, Enter; the focus goes back to the row', async () => {
    await fresh([{ id: 'a', title: '开会', date: day }]);
    await key('ctrl+1', 'Tab');
    assert.equal(await focused(), '开会');
    await key('t');
    await waitForEqual('the dialog, its field focused', focused, '时间，24 小时制，例如 14:30');
    await typeKeys('9:05');
    await key('Tab', 'Tab');
    assert.equal(await focused(), '不提醒');
    await key('Right', 'Right', 'Right');
    assert.equal(await focused(), '提前 15 分钟');
    await key('Return');
    await waitForEqual('both columns', async () => (await db()).map((t) => [t.time, t.remind]), [[545, 15]]);
    assert.equal(await page.count('[data-reminder-dialog]'), 0);
    await waitForEqual('the row has the focus, its name saying both', focused, '开会，09:05，提前 15 分钟提醒');

    // Escape closes without a change; 全天 by keys clears the time.
    await key('t');
    await waitForEqual('the dialog again', () => page.count('[data-reminder-dialog]'), 1);
    await key('Escape');
    await waitForEqual('closed, the row focused', focused, '开会，09:05，提前 15 分钟提醒');
    await key('t');
    await waitForEqual('the field', focused, '时间，24 小时制，例如 14:30');
    await key('shift+Tab');
    assert.equal(await focused(), '定时');
    await key('Left');
    assert.equal(await focused(), '全天');
    await key('Return');
    await waitForEqual('all day, reminded at the default time', async () => (await db()).map((t) => [t.time, t.remind]), [[null, 0]]);
    await waitForEqual('said in the name', focused, '开会，当天 09:00 提醒');

    // The title editor offers it beside 重复…: the title is saved first.
    await key('F2', 'ctrl+a');
    await typeKeys('team');
    await key('Tab', 'Tab', 'Tab'); // the notes, 重复…, then the clock
    assert.equal(await focused(), '时间与提醒…');
    await key('Return');
    await waitForEqual('the dialog from the editor', focused, '时间，24 小时制，例如 14:30');
    assert.deepEqual((await select('SELECT title FROM tasks')).map((t) => t.title), ['team']);
    await key('Escape');
    await waitForEqual('the row again', focused, 'team，当天 09:00 提醒');
    assert.equal(await page.run('return window.__pointer'), 0, 'not one pointer event');
  });

  test('moving to 待定 clears the time and reminder; a task of 待定 gets its day first', async () => {
    await fresh([{ id: 'a', title: '开会', date: day, time: 600, remind: 0 }, { id: 'w', title: '浇花', date: day, order: 2, rule: 'FREQ=DAILY' }]);
    await rowMenu('w');
    assert.deepEqual(await page.texts('.context-menu li'), ['编辑', '重复…', '时间与提醒…', '添加备注', '删除'], 'a series keeps its day');
    await page.click('[data-ctx-dismiss]');
    await rowMenu('a');
    await page.click('[data-ctx-action=undecide]');
    await waitForEqual('undecided, without time and reminder', async () => (await db()).filter((t) => t.id === 'a')
      .map((t) => [t.date, t.time, t.remind]), [[null, null, null]]);
    // The toast follows the write.
    await waitForEqual('the toast', toast, ['已把「开会」移到待定，它的时间和提醒已取消']);

    await page.showTab('inbox');
    await rowMenu('a');
    await page.click('[data-ctx-action=time]');
    await page.click(`[data-picker-day="${day + 1}"]`);
    await page.element('[data-reminder-dialog]');
    assert.match((await page.texts('[data-reminder-task]'))[0], /3月12日/);
    await page.type('[data-reminder-field]', '18:00');
    await page.click('[data-reminder-remind="60"]');
    await page.click('[data-reminder-action=ok]');
    await waitForEqual('its day, time and reminder', async () => (await db()).filter((t) => t.id === 'a')
      .map((t) => [t.date, t.time, t.remind]), [[day + 1, 1080, 60]]);
  });

  test('the default reminder time: set from the header menu, stored as HH:MM, said by 当天', async () => {
    await fresh([{ id: 'a', title: '交房租', date: day, remind: 0 }]);
    const setting = async () => (await select("SELECT value FROM settings WHERE key = 'reminder_time'"))[0]?.value ?? null;
    assert.equal(await page.run('return document.querySelector("[data-menu-action=reminder-time] .menu-hint").textContent'), '09:00');
    await page.click('[data-menu-btn]');
    await sleep(300);
    await page.click('[data-menu-action="reminder-time"]');
    await waitForEqual('the field', focused, '提醒时间，24 小时制，例如 09:00');
    await key('ctrl+a');
    await typeKeys('7.30');
    await key('Return');
    await waitForEqual('refused', () => page.count('[data-reminder-error]'), 1);
    assert.equal(await setting(), null);
    await key('ctrl+a');
    await typeKeys('7:30');
    await key('Return');
    await waitForEqual('stored', setting, '07:30');
    await waitForEqual('the focus back on the menu button', focused, '菜单');
    assert.equal(await page.attr('[data-page=today] [data-id=a] [role=checkbox]', 'aria-label'), '交房租，当天 07:30 提醒');

    await page.reload();
    assert.equal(await page.run('return document.querySelector("[data-menu-action=reminder-time] .menu-hint").textContent'), '07:30',
      'read again at start');
    await rowMenu('a');
    await page.click('[data-ctx-action=time]');
    assert.deepEqual(await page.texts('[data-reminder-remind]'), ['不提醒', '当天 07:30']);
    await key('Escape');
  });

  test('a series: its coming days show its time, and a done occurrence keeps it without a reminder', async () => {
    await fresh([{ id: 'w', title: '晨跑', date: day, rule: 'FREQ=DAILY;COUNT=3', time: 390, remind: 5 }]);
    await page.click('[data-page=today] [data-id=w] .circle');
    await waitForEqual('the done copy keeps the time', async () => (await db()).map((t) => [t.seriesId ?? t.id, t.date - day, t.completed, t.time, t.remind]),
      [['w', 0, 1, 390, null], ['w', 1, 0, 390, 5]]);
    assert.deepEqual(await page.texts('[data-page=today] .task-time'), ['06:30'], 'the done row shows it');
    await page.showTab('week');
    await waitForEqual('the coming occurrence with its time', () => page.texts('[data-page=week] .occurrence-row .task-time'), ['06:30']);
  });
});
