// The search in the real program: opened by Ctrl+F and by /, Chinese typed, the results moved
// through with the arrows and Enter landing on the task's row in its tab, Escape giving the
// focus back; the trigram index kept in step by the database for writes from anywhere.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { findWindows, startDesktop, waitFor, waitForEqual, x } from './harness.mjs';
import { dayNumber, seedTasks } from './page.mjs';
import { startPinned } from './keys.mjs';

// A Wednesday morning: "today" stays the same day for the test and the page.
const CLOCK = '@2026-03-11 10:00:00';

describe('search', () => {
  let desktop, session, page, windowId, key;
  const day = dayNumber(2026, 3, 11);
  /** Where the focus is: the search field, a task row (its page and task), or another control. */
  const focus = () => page.run(`const e = document.activeElement;
    if (e.id === 'search-input') return 'search';
    const row = e.closest('.task-row');
    if (row && e.matches('[data-row-focus]')) return e.closest('[data-page]').dataset.page + ':' + row.dataset.id;
    return e.getAttribute('aria-label') || e.id || e.tagName;`);
  const shown = () => page.run(`return [...document.querySelectorAll('#search-results [role=group]')].map((g) =>
    [g.querySelector('.search-day').textContent, ...[...g.querySelectorAll('[role=option]')].map((o) => o.textContent)])`);
  const marks = () => page.texts('#search-results mark');
  const exec = async (query, values = []) => {
    const answer = await session.invoke('db_execute', { db: 'sqlite:orvanel.db', query, values });
    if (!answer.ok) throw new Error(answer.error);
  };
  /** Focuses a task's row in the today tab, as Tab and the arrows would. */
  const focusRow = async (id) => {
    await page.showTab('today');
    await page.run('document.querySelector(`[data-page=today] [data-id="${arguments[0]}"] [data-row-focus]`).focus()', [id]);
  };
  /** Types into the search field and waits for the results of exactly that text. */
  const search = async (text) => {
    await page.run(`const f = document.getElementById('search-input'); f.value = ''; f.dispatchEvent(new Event('input'));`);
    await page.type('#search-input', text);
    await waitFor(`the results for ${text}`, () => page.run(
      'return document.querySelector("#search-results")?.dataset.searchShown === arguments[0]', [text]));
  };

  before(async () => {
    desktop = await startDesktop();
    ({ session, page, windowId, key } = await startPinned(desktop, CLOCK));
    await seedTasks(session, [
      { id: 'today-veg', title: '买菜', date: day, order: 1 },
      { id: 'today-report', title: '写周报 Weekly Report', date: day, order: 2 },
      { id: 'today-done', title: '买牛奶', date: day, order: 3, completed: true },
      { id: 'tomorrow', title: '买火车票', date: day + 1 },
      { id: 'later', title: '买生日礼物', date: day + 19 },
      { id: 'someday', title: '买一把吉他', date: null },
    ]);
    await page.reload();
    await x(desktop, 'xdotool', 'windowactivate', '--sync', windowId);
  });
  after(async () => {
    await session?.quit();
    await desktop?.stop();
  });

  test('Ctrl+F, one Chinese character, grouped by day with done last; ↓ Enter lands on the row in its tab', async () => {
    await focusRow('today-veg');
    await waitForEqual('a row focused', focus, 'today:today-veg');
    await key('ctrl+f');
    await waitForEqual('the field focused', focus, 'search');
    await search('买');
    assert.deepEqual(await shown(), [
      ['今天', '买菜'], ['明天', '买火车票'], ['3月30日 周一', '买生日礼物'], ['待定', '买一把吉他'], ['已完成 · 今天', '买牛奶'],
    ]);
    assert.deepEqual(await marks(), ['买', '买', '买', '买', '买']);
    assert.equal(await page.attr('#search-input', 'aria-activedescendant'), 'search-hit-0');
    await key('Down', 'Down', 'Up', 'Down');
    assert.equal(await page.attr('#search-input', 'aria-activedescendant'), 'search-hit-2');
    assert.equal(await page.attr('#search-hit-2', 'aria-selected'), 'true');
    await key('Return');
    await waitForEqual('the row of 买生日礼物 focused in the week', focus, 'week:later');
    assert.equal(await page.count('#search'), 0, 'the search closed');

    // The undecided list's task, found by two characters, lands in 待定.
    await key('ctrl+f');
    await search('吉他');
    await key('Return');
    await waitForEqual('the row in 待定', focus, 'inbox:someday');
  });

  test('/ opens it, Latin without case and three or more characters; Escape gives the focus back', async () => {
    await focusRow('today-report');
    await waitForEqual('a row focused', focus, 'today:today-report');
    await key('slash');
    await waitForEqual('the field focused', focus, 'search');
    await search('weekly rep');
    assert.deepEqual(await shown(), [['今天', '写周报 Weekly Report']]);
    assert.deepEqual(await marks(), ['Weekly Rep']);
    await search('没有这个');
    assert.deepEqual(await shown(), []);
    assert.deepEqual(await page.texts('[data-search-note]'), ['没有找到']);
    await key('Escape');
    await waitForEqual('the focus back on the row', focus, 'today:today-report');
    assert.equal(await page.count('#search'), 0);
    assert.equal((await findWindows(desktop, 'Lumaro', { visible: true })).length, 1, 'the panel stays shown');
  });

  test('the trigram index exists and follows writes made outside the page; more than the limit is said', async () => {
    const tables = (await session.invoke('db_select', { db: 'sqlite:orvanel.db', values: [],
      query: "SELECT name FROM sqlite_schema WHERE name LIKE 'tasks_search%' AND type IN ('table', 'trigger') ORDER BY name" })).value;
    assert.deepEqual(tables.map((t) => t.name).filter((n) => !/_(config|content|data|docsize|idx)$/.test(n)),
      ['tasks_search', 'tasks_search_delete', 'tasks_search_insert', 'tasks_search_update']);
    // Written through the bridge, as sync and the import write: the triggers keep the index.
    await exec("UPDATE tasks SET title = '准备季度汇报材料' WHERE id = 'tomorrow'");
    await exec("DELETE FROM tasks WHERE id = 'later'");
    await exec('INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES (?, ?, ?, 0, 1, 9, ?)',
      ['new', '季度汇报预演', day, day]);
    await focusRow('today-veg');
    await key('ctrl+f');
    await search('季度汇报');
    assert.deepEqual(await shown(), [['今天', '季度汇报预演'], ['明天', '准备季度汇报材料']]);
    await search('生日礼物');
    assert.deepEqual(await shown(), [], 'the deleted task is not found');

    for (let i = 0; i < 201; i++) {
      await exec('INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES (?, ?, ?, 0, 1, ?, ?)',
        [`many-${i}`, `整理照片 ${i}`, day + 2, i, day + 2]);
    }
    await search('整理照片');
    assert.equal(await page.count('#search-results [role=option]'), 200);
    assert.deepEqual(await page.texts('[data-search-note]'), ['只显示前 200 条']);
    await key('Escape');
  });
});
