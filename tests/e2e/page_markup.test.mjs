// The page's markup for representative states, on a fixed clock: Tuesday 2024-12-31.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startDesktop, waitFor, waitForEqual } from './harness.mjs';
import { FAKETIME_LIB, dayNumber, pageDriver, seedTasks } from './page.mjs';
import { startSession } from './webdriver.mjs';

const TODAY = dayNumber(2024, 12, 31);

describe('the page markup', () => {
  let desktop, session, page;

  before(async () => {
    desktop = await startDesktop();
    session = await startSession(desktop, {
      env: { LUMARO_AUTOMATION: '1', LD_PRELOAD: FAKETIME_LIB, FAKETIME: '@2024-12-31 10:00:00' },
    });
    page = pageDriver(session);
    await page.ready();
  });

  after(async () => {
    await session?.quit();
    await desktop?.stop();
  });

  test('an empty plan: every page shows its hint; the frame is complete', async () => {
    // A page is drawn when its tab is shown.
    const hints = [];
    for (const tab of ['today', 'week', 'month', 'inbox']) {
      await page.showTab(tab);
      hints.push(...await page.texts(`[data-page=${tab}] .empty`));
    }
    await page.showTab('today');
    assert.deepEqual(hints, ['今天还没有任务', '本周还没有任务', '本月还没有任务', '没想好时间的事先放这里']);
    assert.deepEqual(await page.texts('.t1, .t2'), ['12月31日', '周二 · 0项待办']);
    assert.deepEqual(await page.run(`return [...document.querySelectorAll('.tab')].map((t) =>
      [t.dataset.tab, t.className, t.textContent])`),
    [['today', 'tab sel', '今日'], ['week', 'tab', '周'], ['month', 'tab', '月'], ['inbox', 'tab', '待定']]);
    assert.equal(await page.attr('.tab-underline', 'style'), 'transform: translateX(0%);');
    assert.equal(await page.attr('.pager', 'style'), 'transform: translateX(0%);');
    assert.deepEqual(await page.run(`return [...document.querySelectorAll('[data-page]')].map((p) => p.dataset.page)`),
      ['today', 'week', 'month', 'inbox']);
    assert.deepEqual(await page.run(`return ['.menu-btn', '.hide-btn', '#fab'].map((s) =>
      document.querySelector(s).getAttribute('aria-label'))`), ['菜单', '隐藏', '添加']);
    assert.equal(await page.count('[data-page=week] .week-strip .day-wrap'), 7);
    assert.equal(await page.count('[data-page=month] .month-grid .cell'), 42);
    assert.deepEqual(await page.texts('.header-menu[data-menu-main] .menu-label'), ['主题', '开机自启动', '识别日期和时间', '全局快捷键', '提醒时间…', '导出计划', '导出为 iCalendar…', '导入…', '备份与恢复…', '同步…']);
    assert.deepEqual(await page.texts('[data-menu-sub] .menu-label'), ['晨紫', '冰蓝', '清绿', '暖橘']);
    assert.deepEqual(await page.texts('[data-menu-sub] .check'), ['✓', '', '', '']);
    assert.equal(await page.count('.header-menu.open, .date-picker-overlay, .context-menu'), 0);
    // The icons' path data, exactly.
    assert.equal(await page.attr('.menu-btn path', 'd'), 'M3 18h18v-2H3v2zm0-5h18v-2H3v2zm0-7v2h18V6H3z');
    assert.equal(await page.attr('#fab path', 'd'), 'M11 5h2v6h6v2h-6v6h-2v-6H5v-2h6z');
  });

  test('the week tab of 2024-12-30: its title, and the input row in the selected day', async () => {
    await page.showTab('week');
    await waitForEqual('the week title', () => page.texts('.t1, .t2'), ['第1周', '12月30日—5日']);
    assert.equal(await page.attr('.pager', 'style'), 'transform: translateX(-25%);');
    assert.deepEqual(await page.run(`return [...document.querySelectorAll('.day-wrap')].map((d) =>
      [d.querySelector('.wd-label').textContent, d.querySelector('.dn').textContent,
       d.querySelector('.day-inner').className])`), [
      ['一', '30', 'day-inner'], ['二', '31', 'day-inner sel today'], ['三', '1', 'day-inner'],
      ['四', '2', 'day-inner'], ['五', '3', 'day-inner'], ['六', '4', 'day-inner'], ['日', '5', 'day-inner'],
    ]);
    await page.click('#fab');
    await page.element('[data-page=week] #task-input');
    assert.deepEqual(await page.run(`const p = document.querySelector('[data-page=week]');
      return [p.querySelectorAll('.day-section').length, p.querySelector('.day-section').className,
        p.querySelector('.day-section').dataset.daySection, p.querySelector('.day-header').textContent,
        p.querySelectorAll('.empty').length, document.querySelectorAll('#task-input').length,
        document.getElementById('task-input').placeholder, document.getElementById('fab').getAttribute('aria-label')]`),
    [1, 'day-section today', String(TODAY), '12月31日 · 今天', 0, 1, '输入新任务…', '保存']);
    await page.type('#task-input', '\uE00C'); // Escape: the row goes, nothing is added
    await waitForEqual('the row to close', () => page.count('#task-input'), 0);
    await page.showTab('today');
  });

  test('rows: a done task, an undecided task, a carried task; the month grid', async () => {
    await seedTasks(session, [
      { id: 'done', title: '写周报', date: TODAY, completed: true, order: 1 },
      { id: 'open', title: '买菜', date: TODAY, order: 2 },
      { id: 'late', title: '交电费', date: TODAY, originalDate: TODAY - 3, order: 3 },
      { id: 'someday', title: '学吉他', date: null },
      { id: 'mid', title: '体检', date: dayNumber(2024, 12, 20), completed: true }, // done: stays put
      { id: 'next', title: '元旦后', date: dayNumber(2025, 1, 2) },
    ]);
    await page.reload();
    assert.deepEqual(await page.texts('.t2'), ['周二 · 2项待办']);
    assert.deepEqual(await page.run(`return [...document.querySelectorAll('[data-page=today] .task-row')].map((r) =>
      [r.dataset.id, r.className, r.firstElementChild.className, r.querySelector('.title').textContent,
       r.querySelector('.carryover-tag') && r.querySelector('.carryover-tag').textContent])`), [
      ['done', 'task-row', 'circle done', '写周报', null],
      ['open', 'task-row', 'circle', '买菜', null],
      ['late', 'task-row', 'circle', '交电费', '3天前'],
    ]);
    assert.equal(await page.attr('[data-id=done] .circle svg', 'style'), 'margin:auto');
    assert.equal(await page.count('[data-id=open] .circle svg'), 0);
    await page.showTab('inbox');
    assert.deepEqual(await page.run(`const r = document.querySelector('[data-page=inbox] .task-row');
      return [r.className, r.dataset.id, r.firstElementChild.className, r.firstElementChild.getAttribute('role'),
        r.firstElementChild.getAttribute('aria-label'), r.querySelectorAll('svg').length]`),
    ['task-row inbox', 'someday', 'cal-icon-btn', 'button', '为「学吉他」安排日期', 1]);

    await page.showTab('month');
    const cell = (day) => page.run(`const c = document.querySelector('[data-page=month] [data-month-day="${day}"]');
      return [c.className, c.querySelector('.mdot').className]`);
    assert.deepEqual(await cell(TODAY), ['cell sel today', 'mdot on']);
    assert.deepEqual(await cell(dayNumber(2024, 12, 20)), ['cell', 'mdot on']);
    assert.deepEqual(await cell(dayNumber(2025, 1, 2)), ['cell out', 'mdot'], 'a next-month day shows no dot');
    assert.deepEqual(await cell(dayNumber(2024, 11, 25)), ['cell out', 'mdot']);
    assert.deepEqual(await page.texts('[data-page=month] .month-nav span'), ['2024年12月']);
    assert.deepEqual(await page.texts('[data-page=month] .day-header'), ['12月20日 周五', '12月31日 · 今天']);

    // A selected day that ends up in the neighbouring month's part of the grid: out and sel.
    await page.showTab('month');
    await page.click(`[data-month-day="${dayNumber(2024, 12, 30)}"]`);
    await page.click('[data-mdelta="1"]');
    await waitForEqual('January', () => page.texts('[data-page=month] .month-nav span'), ['2025年1月']);
    assert.deepEqual(await cell(dayNumber(2024, 12, 30)), ['cell out sel', 'mdot']);
    assert.deepEqual(await cell(TODAY), ['cell out today', 'mdot']);
    await page.showTab('today');
  });

  test('hostile titles show literally and change no structure', async () => {
    const titles = ['<img src=x onerror="window.__pwned=1">', '</script><b>bold</b>', 'a & b "q" \'apos\' &amp;'];
    await seedTasks(session, titles.map((title, i) => ({ id: `h${i}`, title, date: TODAY, order: i + 1 })));
    await page.reload();
    assert.deepEqual(await page.texts('[data-page=today] .title'), titles);
    assert.equal(await page.count('#app img, #app b, #app script'), 0);
    assert.equal(await page.run('return window.__pwned'), null);
    // The same titles in the edit field.
    await page.run(`document.querySelector('[data-id=h2] .title').dispatchEvent(new MouseEvent('contextmenu',
      {bubbles: true, cancelable: true, clientX: 60, clientY: 200}))`);
    await page.click('[data-ctx-action=edit]');
    await waitForEqual('the edit field', () => page.run(`const e = document.querySelector('[data-page=today] .edit-input');
      return e && e.value`), titles[2]);
    assert.equal(await page.run('return document.activeElement.className'), 'edit-input');
    await page.type('.edit-input', '\uE00C');
    await waitForEqual('the edit to end', () => page.count('.edit-input'), 0);
  });
});
