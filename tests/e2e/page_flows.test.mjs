// What the user does in the page, in the real engine: adding, completing, editing, deleting,
// giving a day to an undecided task, tabs, calendars, the header menu and right-clicks.
import { after, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import {
  dragPointer, findWindows, geometry, sleep, startDesktop, waitFor, waitForEqual, x,
} from './harness.mjs';
import { FAKETIME_LIB, dayNumber, pageDriver, seedTasks } from './page.mjs';
import { startSession } from './webdriver.mjs';

const ENTER = '\uE007';
const ESCAPE = '\uE00C';

describe('using the planner', () => {
  let desktop, session, page;
  // The program runs on a clock pinned to a Wednesday morning in the middle of a month: the day
  // the tests seed and expect stays the page's today however long the run takes.
  const day = dayNumber(2026, 3, 11);
  const db = (query, values = []) => session.invoke('db_select', { db: 'sqlite:orvanel.db', query, values })
    .then((a) => a.value);
  const titles = (tab = 'today') => page.texts(`[data-page=${tab}] .task-row:not(.input-row) .title`);
  const rightClick = (selector) => page.run(`const e = document.querySelector(arguments[0]);
    return !e.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: 40, clientY: 160}));`,
  [selector]);

  before(async () => {
    desktop = await startDesktop();
    session = await startSession(desktop, {
      env: { LUMARO_AUTOMATION: '1', LD_PRELOAD: FAKETIME_LIB, FAKETIME: '@2026-03-11 10:00:00' },
    });
    page = pageDriver(session);
    await page.ready();
  });

  after(async () => {
    await session?.quit();
    await desktop?.stop();
  });

  beforeEach(async () => {
    await seedTasks(session, []);
    await page.reload();
  });

  test('add with the button and with Enter; blank text adds nothing', async () => {
    await page.click('#fab');
    await page.type('#task-input', '  给妈妈打电话  ');
    await page.click('#fab');
    await waitForEqual('the first task', titles, ['给妈妈打电话']);
    assert.equal(await page.count('#task-input'), 0, 'the row closes');

    await page.click('#fab');
    await page.type('#task-input', `买菜${ENTER}`);
    await waitForEqual('the second task', titles, ['给妈妈打电话', '买菜']);

    await page.click('#fab');
    await page.type('#task-input', `\u3000 \u3000${ENTER}`);
    await waitForEqual('the row to close', () => page.count('#task-input'), 0);
    assert.deepEqual(await titles(), ['给妈妈打电话', '买菜']);
    const rows = await db('SELECT title, date, orderIndex, originalDate FROM tasks ORDER BY orderIndex');
    assert.deepEqual(rows, [
      { title: '给妈妈打电话', date: day, orderIndex: 1, originalDate: day },
      { title: '买菜', date: day, orderIndex: 2, originalDate: day },
    ]);
  });

  test('a second press while the insert waits adds the task once', async () => {
    await page.click('#fab');
    await page.type('#task-input', '只加一次');
    await page.run(`const fab = document.getElementById('fab'); fab.click(); fab.click();
      document.getElementById('fab').click();`);
    await sleep(800);
    assert.deepEqual(await db('SELECT title FROM tasks'), [{ title: '只加一次' }]);
  });

  test('complete and un-complete by clicking the row', async () => {
    await seedTasks(session, [{ id: 'a', title: '跑步', date: day }]);
    await page.reload();
    await page.click('[data-page=today] [data-id=a] .title');
    await waitForEqual('done', () => page.classes('[data-page=today] [data-id=a] .circle'), ['circle', 'done']);
    assert.deepEqual(await page.texts('.t2').then((t) => t[0].split(' · ')[1]), '0项待办');
    await page.click('[data-page=today] [data-id=a] .circle');
    await waitForEqual('open again', () => page.classes('[data-page=today] [data-id=a] .circle'), ['circle']);
  });

  test('edit: Enter saves, Escape discards, focus loss saves, blank keeps, the button saves once', async () => {
    await seedTasks(session, [{ id: 'a', title: '旧标题', date: day }]);
    await page.reload();
    const edit = async () => {
      assert.equal(await rightClick('[data-page=today] [data-id=a]'), true, 'the web view menu is suppressed');
      await page.click('[data-ctx-action=edit]');
      await waitForEqual('the focused edit field', () => page.run('return document.activeElement.className'), 'edit-input');
    };
    const title = () => page.texts('[data-page=today] [data-id=a] .title').then((t) => t[0]);

    await edit();
    assert.equal(await page.attr('#fab', 'aria-label'), '保存');
    await page.type('.edit-input', `，加上新的${ENTER}`);
    await waitForEqual('renamed', title, '旧标题，加上新的');

    await edit();
    await page.type('.edit-input', `不要这个${ESCAPE}`);
    await waitForEqual('discarded', title, '旧标题，加上新的');

    await edit();
    await page.type('.edit-input', '失焦');
    await page.run('document.activeElement.blur()');
    await waitForEqual('saved on focus loss', title, '旧标题，加上新的失焦');

    await edit();
    await page.run(`const e = document.querySelector('.edit-input'); e.value = '\u3000  ';`);
    await page.type('.edit-input', ENTER);
    await waitForEqual('kept', title, '旧标题，加上新的失焦');

    await edit();
    await page.type('.edit-input', '!');
    await page.click('#fab');
    await waitForEqual('saved by the button', title, '旧标题，加上新的失焦!');
    assert.equal(await page.count('#task-input'), 0, 'the button does not open the new-task row');
    assert.deepEqual(await db('SELECT COUNT(*) AS n FROM tasks'), [{ n: 1 }]);
  });

  test('delete from the context menu; the overlay dismisses it', async () => {
    await seedTasks(session, [{ id: 'a', title: '删掉我', date: day }, { id: 'b', title: '留下', date: day, order: 2 }]);
    await page.reload();
    await rightClick('[data-page=today] [data-id=a]');
    assert.deepEqual(await page.texts('.context-menu li'), ['编辑', '重复…', '时间与提醒…', '添加备注', '移到待定', '删除']);
    assert.equal(await page.attr('.context-menu', 'style'), 'left:40px; top:160px;');
    await page.run(`document.querySelector('[data-ctx-dismiss]').click()`);
    await waitForEqual('dismissed', () => page.count('.context-menu'), 0);
    await rightClick('[data-page=today] [data-id=a]');
    await page.click('[data-ctx-action=delete]');
    await waitForEqual('deleted', titles, ['留下']);
  });

  test('right-clicks: the web view menu in inputs, the task menu on rows, nothing elsewhere', async () => {
    await seedTasks(session, [{ id: 'a', title: '任务', date: day }]);
    await page.reload();
    await page.click('#fab');
    await page.element('#task-input');
    assert.equal(await rightClick('#task-input'), false, 'the input keeps the web view menu');
    assert.equal(await page.count('.context-menu'), 0);
    assert.equal(await rightClick('[data-page=today] .empty, [data-page=week]'), true);
    assert.equal(await page.count('.context-menu'), 0);
    assert.equal(await rightClick('[data-page=today] [data-id=a]'), true);
    assert.equal(await page.count('.context-menu'), 1);
  });

  test('an undecided task gets its day from the picker, within 24 months either way', async () => {
    await seedTasks(session, [{ id: 'u', title: '以后再说', date: null }]);
    await page.reload();
    await page.showTab('inbox');
    await page.click('[data-page=inbox] [data-id=u]');
    await page.element('.date-picker');
    assert.deepEqual(await page.texts('.picker-title'), ['移动到…']);
    assert.equal(await page.count('.date-picker [data-picker-day]'), 42);
    assert.equal(await page.count('.date-picker .sel'), 0);
    const month = () => page.texts('.date-picker .month-nav span').then((t) => t[0]);
    const start = await month();
    const clicks = (delta, n) => page.run(`for (let i = 0; i < ${n}; i++)
      document.querySelector('[data-picker-delta="${delta}"]').click();`);
    await clicks(1, 25);
    await sleep(300);
    const ahead = await month();
    const [y0, m0] = start.match(/\d+/g).map(Number);
    const expectY = y0 + 2;
    assert.equal(ahead, `${expectY}年${m0}月`, '24 months ahead, and no further');
    await clicks(-1, 60);
    await sleep(300);
    assert.equal(await month(), `${y0 - 2}年${m0}月`, '24 months back, and no further');
    await clicks(1, 24);
    await sleep(300);
    assert.equal(await month(), start);

    const target = day - 2; // a past day may be chosen
    await page.click(`[data-picker-day="${target}"]`);
    await waitForEqual('the picker to close', () => page.count('.date-picker'), 0);
    assert.deepEqual(await db('SELECT date, originalDate FROM tasks'), [{ date: target, originalDate: target }]);
    // The picker closes at once; the list is redrawn once the move has been written and read back.
    await waitForEqual('the undecided list to lose the task', () => page.count('[data-page=inbox] .task-row'), 0);
  });

  test('redraws keep every page\'s scroll offset; a chosen day scrolls its page from the top', async () => {
    const first = dayNumber(2026, 3, 1);
    const tasks = [];
    for (let i = 0; i < 40; i++) tasks.push({ id: `t${i}`, title: `今天 ${i}`, date: day, order: i });
    // Done tasks, so that nothing is carried over to today.
    for (let d = 0; d < 28; d++) {
      for (let i = 0; i < 3; i++) tasks.push({ id: `m${d}-${i}`, title: `月 ${d}-${i}`, date: first + d, completed: true, order: i });
    }
    await seedTasks(session, tasks);
    await page.reload();
    const offsets = () => page.run(`return Object.fromEntries([...document.querySelectorAll('[data-page]')]
      .map((p) => [p.dataset.page, p.scrollTop]))`);
    // A page beside the current one shows what it showed last: the month, scrolled while shown.
    await page.showTab('month');
    await page.run(`document.querySelector('[data-page=month]').scrollTop = 200;`);
    await page.showTab('today');
    await page.run(`document.querySelector('[data-page=today]').scrollTop = 300;`);
    await page.click('[data-id="t12"]'); // completes it: a reload and a full redraw
    await waitFor('the redraw', async () => (await page.classes('[data-id="t12"] .circle')).includes('done'));
    const kept = await offsets();
    assert.deepEqual([kept.today, kept.month], [300, 200]);

    await page.showTab('month');
    const chosen = first + 20;
    await page.click(`[data-month-day="${chosen}"]`);
    await waitFor('the chosen day at the top of its page', () => page.run(`const page = document.querySelector('[data-page=month]');
      const section = page.querySelector('[data-day-section="${chosen}"]');
      return Math.abs(section.getBoundingClientRect().top - page.getBoundingClientRect().top) < 2`));
  });

  test('tabs: the current tab keeps the new-task row, another tab drops it', async () => {
    await page.click('#fab');
    await page.type('#task-input', '还没写完');
    await page.showTab('today');
    assert.equal(await page.run('return document.getElementById("task-input").value'), '还没写完');
    await page.showTab('week');
    await waitForEqual('the week page', () => page.attr('.tab-underline', 'style'), 'transform: translateX(100%);');
    assert.equal(await page.count('[data-page=week] #task-input'), 0);
    await page.showTab('today');
    await waitForEqual('the row dropped', () => page.count('#task-input'), 0);
    await page.showTab('week');
    await page.click('#fab');
    await page.element('[data-page=week] #task-input');
    await page.showTab('today');
    // Only the page being shown is redrawn on a tab change.
    assert.equal(await page.count('[data-page=today] #task-input'), 0);
    assert.deepEqual(await db('SELECT COUNT(*) AS n FROM tasks'), [{ n: 0 }]);
  });

  test('week and month selection; an out day switches the month; December steps to January', async () => {
    await page.showTab('week');
    const other = await page.run(`return [...document.querySelectorAll('[data-week-day]')]
      .map((b) => Number(b.dataset.weekDay)).find((d) => d !== ${day})`);
    await page.click(`[data-week-day="${other}"]`);
    await waitForEqual('the week selection', () => page.classes(`[data-week-day="${other}"] .day-inner`)
      .then((c) => c.includes('sel')), true);
    await page.click('#fab');
    await page.type('#task-input', `周里的一天${ENTER}`);
    await waitFor('the task on that day', async () => (await db('SELECT date FROM tasks'))[0]?.date === other);
    await waitFor('the redraw with it', async () => (await titles('week')).includes('周里的一天'));

    await page.showTab('month');
    const span = () => page.texts('[data-page=month] .month-nav span').then((t) => t[0]);
    const before = await span();
    const lastOut = await page.run(`return Number([...document.querySelectorAll('[data-page=month] .cell.out')].at(-1).dataset.monthDay)`);
    await page.click(`[data-month-day="${lastOut}"]`);
    await waitFor('the next month', async () => (await span()) !== before);
    assert.deepEqual(await page.classes(`[data-month-day="${lastOut}"]`), ['cell', 'sel']);

    for (let i = 0; i < 12 && !(await span()).endsWith('年12月'); i++) {
      await page.click('[data-mdelta="1"]');
      await sleep(150);
    }
    const december = await span();
    await page.click('[data-mdelta="1"]');
    await waitForEqual('January of the next year', span, `${Number(december.slice(0, 4)) + 1}年1月`);
    assert.deepEqual(await page.texts('.t1, .t2'), ['1月', String(Number(december.slice(0, 4)) + 1)]);
  });

  test('the header menu: modal, Escape, autostart stays open, a theme closes it and applies', async () => {
    mkdirSync(path.join(desktop.home, '.config'), { recursive: true }); // where autostart entries go
    await seedTasks(session, [{ id: 'a', title: '不要被点到', date: day }]);
    await page.reload();
    const open = () => page.run(`return [document.querySelector('[data-menu-main]').classList.contains('open'),
      document.querySelector('[data-menu-sub]').classList.contains('open')]`);
    await page.click('[data-menu-btn]');
    await waitForEqual('open', open, [true, false]);
    await page.run(`document.querySelector('[data-page=today] [data-id=a] .title').click()`);
    await waitForEqual('closed by a click outside', open, [false, false]);
    assert.deepEqual(await page.classes('[data-id=a] .circle'), ['circle'], 'the task was not toggled');

    await page.click('[data-menu-btn]');
    await page.run(`document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))`);
    await waitForEqual('closed by Escape', open, [false, false]);

    await page.click('[data-menu-btn]');
    await sleep(250); // the menu fades in
    await page.click('[data-menu-action=autostart]');
    await waitForEqual('the autostart tick', () => page.texts('[data-menu-action=autostart] .check'), ['✓']);
    assert.deepEqual(await open(), [true, false], 'autostart leaves the menu open');
    await page.click('[data-menu-action=autostart]');
    await waitForEqual('the tick gone', () => page.texts('[data-menu-action=autostart] .check'), ['']);

    await page.click('[data-menu-action=theme-submenu]');
    await waitForEqual('the submenu', open, [true, true]);
    await sleep(250);
    await page.click('[data-theme=FrostWhite]');
    await waitForEqual('closed', open, [false, false]);
    await waitForEqual('the theme from the host event', () => page.attr(':root', 'data-theme'), 'FrostWhite');
    // The ticks follow once the theme has been applied (and stored).
    await waitForEqual('the tick on the new theme', () => page.texts('[data-menu-sub] .check'), ['', '✓', '', '']);
    await waitForEqual('stored', () => db("SELECT value FROM settings WHERE key = 'theme'"), [{ value: 'FrostWhite' }]);
    await session.invoke('set_theme_cmd', { theme: 'DeepGray' });
  });

  test('dragging the header by its title moves the window; a right press does not', async () => {
    const [id] = await findWindows(desktop, 'Lumaro', { visible: true });
    await session.invoke('window_set_position', { value: { Logical: { x: 800, y: 100 } } });
    await waitForEqual('the start', () => geometry(desktop, id).then((g) => [g.x, g.y]), [800, 100]);
    // The title text, 30 px in and 20 px down, on the screen.
    await x(desktop, 'xdotool', 'mousemove', '830', '120', 'click', '3');
    await sleep(300);
    assert.deepEqual(await geometry(desktop, id).then((g) => [g.x, g.y]), [800, 100]);
    await dragPointer(desktop, [830, 120], [[800, 140], [760, 160], [730, 170]]);
    await waitForEqual('the window to follow', () => geometry(desktop, id).then((g) => [g.x, g.y]), [700, 150]);
  });
});
