// The search: the store's query against a real SQLite engine behind the fake bridge, and the
// grouping and marking the results list draws from.
import { beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { installFakeHost } from './fake_host.mjs';
import { excerpt, findMatch, groupHits, searchDayLabel } from '../../page/src/search.js';
import { dayNumberOf, localDate } from '../../page/src/calendar.js';

let host, store;
let generation = 0;

beforeEach(async () => {
  host = installFakeHost();
  store = await import(`../../page/src/store.js?search=${++generation}`);
});

/** Tasks written straight into the table: [id, title, day, done]; order indexes as listed. */
async function plan(rows) {
  await store.openDatabase();
  rows.forEach(([id, title, day, done], i) => host.query(
    'INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES (?, ?, ?, ?, ?, ?, ?)',
    [id, title, day, done ? 1 : 0, 1000 + i, i + 1, day]));
}

const ids = async (text) => (await store.searchTasks(text)).hits.map((h) => h.task.id);

describe('the store query', () => {
  test('what a query finds: substrings of any length, Latin without case, wildcards and quotes literally', async () => {
    await plan([
      ['veg', '买菜', 20, false],
      ['report', '写周报 Weekly Report', 20, false],
      ['meet', '和小王开会', 21, false],
      ['pct', '完成 50% 的进度', 21, false],
      ['under', 'snake_case 改名', 22, false],
      ['plain', '改名 snakeXcase', 22, false],
      ['quote', "读 O'Reilly 的书", 22, false],
      ['dquote', '标题带 "引号"', 22, false],
      ['slash', 'C:\\路径', 22, false],
      ['sale', 'Save 20% NOW', 23, false],
      ['sale-not', 'Save 205 now', 23, false],
    ]);
    const cases = [
      ['one Chinese character', '菜', ['veg']],
      ['two Chinese characters', '开会', ['meet']],
      ['three or more characters', '小王开会', ['meet']],
      ['Latin, another case', 'weekly REPORT', ['report']],
      ['Chinese and Latin together', '周报 week', ['report']],
      ['spaces around are not searched', '  买菜 ', ['veg']],
      ['% is a percent sign', '0%', ['pct', 'sale']],
      ['% alone', '%', ['pct', 'sale']],
      ['% among Latin letters, without case', '0% now', ['sale']],
      ['_ is an underscore, not any character', 'snake_case', ['under']],
      ['a quote', "o'reilly", ['quote']],
      ['a double quote', '"引号"', ['dquote']],
      ['a backslash', 'C:\\', ['slash']],
      ['nothing holds it', '不存在', []],
      ['an empty query', '', []],
      ['only spaces', '   ', []],
    ];
    for (const [name, text, expected] of cases) assert.deepEqual(await ids(text), expected, name);
  });

  test('open tasks by day, the undecided ones after, then the done ones in the same order', async () => {
    await plan([
      ['done-early', '读书 一', 10, true],
      ['undecided', '读书 二', null, false],
      ['later', '读书 三', 30, false],
      ['earlier', '读书 四', 10, false],
      ['earlier-2', '读书 五', 10, false],
      ['done-undecided', '读书 六', null, true],
      ['done-late', '读书 七', 30, true],
    ]);
    assert.deepEqual(await ids('读书'),
      ['earlier', 'earlier-2', 'later', 'undecided', 'done-early', 'done-late', 'done-undecided']);
    const [hit] = (await store.searchTasks('读书 三')).hits;
    assert.deepEqual([hit.task.title, hit.task.date, hit.task.completed, hit.notes], ['读书 三', 30, false, null]);
  });

  test('at most the limit, and it says there were more', async () => {
    await plan(Array.from({ length: store.SEARCH_LIMIT + 1 }, (_, i) => [`t${i}`, `跑步 ${i}`, 5, false]));
    const many = await store.searchTasks('跑');
    assert.equal(many.hits.length, store.SEARCH_LIMIT);
    assert.equal(many.more, true);
    assert.equal(many.hits[0].task.id, 't0');
    const exact = await store.searchTasks('跑步 20');
    assert.deepEqual([exact.hits.length, exact.more], [2, false], '20 and 200');
  });

  test('a scan reads the narrow index in the order results are shown', async () => {
    await plan([['a', '买菜', 1, false]]);
    await store.searchTasks('菜');
    const [query] = host.calls.filter((c) => c.cmd === 'db_select').map((c) => c.args.query).slice(-1);
    const detail = host.query(`EXPLAIN QUERY PLAN ${query}`, ['%x%', 201]).map((r) => r.detail).join('\n');
    assert.match(detail, /SCAN tasks USING (COVERING )?INDEX tasks_search_by_title_notes/);
    assert.doesNotMatch(detail, /TEMP B-TREE/, 'no sort of every hit before the limit');
  });

  test('notes are searched too, also in a plan whose search an older version made over titles alone', async () => {
    // The older version's index, over titles only (this engine has no FTS5: the trigram table's
    // remaking is the real program's to show).
    host.loadScript('CREATE TABLE tasks (id TEXT PRIMARY KEY, title TEXT NOT NULL, date INTEGER, ' +
      'completed INTEGER NOT NULL DEFAULT 0, createdAt INTEGER NOT NULL, orderIndex REAL NOT NULL); ' +
      'CREATE INDEX tasks_search_by_title ON tasks (completed, (date IS NULL), date, orderIndex, createdAt, title)');
    await plan([['n', '周会', 3, false], ['t', '电话', 3, false]]);
    host.query("UPDATE tasks SET notes = '记得带上 Budget 表格' WHERE id = 'n'");
    for (const text of ['budget', '表格', '带上 Budget']) {
      const { hits } = await store.searchTasks(text);
      assert.deepEqual(hits.map((h) => [h.task.id, h.notes]), [['n', '记得带上 Budget 表格']], text);
    }
    assert.deepEqual(await ids('电话'), ['t']);
    const indexes = host.query("SELECT name FROM sqlite_schema WHERE type = 'index' AND name LIKE 'tasks_search%'");
    assert.deepEqual(indexes.map((r) => r.name), ['tasks_search_by_title_notes']);
  });
});

describe('what the results list draws', () => {
  const today = dayNumberOf(localDate(2026, 11, 17)); // a Thursday
  const hit = (id, date, completed = false) => ({ task: { id, date, completed }, notes: null });

  test('day words: 今天, 明天, a date with its weekday, another year, 待定', () => {
    assert.deepEqual([today, today + 1, today + 13, today - 1, dayNumberOf(localDate(2027, 0, 4)), null]
      .map((d) => searchDayLabel(d, today)),
    ['今天', '明天', '12月30日 周三', '12月16日 周三', '2027年1月4日 周一', '待定']);
  });

  test('one group per day as the hits come, done ones apart', () => {
    const groups = groupHits([hit('a', today), hit('b', today), hit('c', null), hit('d', today, true), hit('e', today, true)], today);
    assert.deepEqual(groups.map((g) => [g.label, g.hits.map((h) => h.task.id)]),
      [['今天', ['a', 'b']], ['待定', ['c']], ['已完成 · 今天', ['d', 'e']]]);
  });

  test('the match is found as the store finds it, and cut out of long notes', () => {
    assert.deepEqual(findMatch('写周报 Weekly Report', 'weekly'), ['写周报 ', 'Weekly', ' Report']);
    assert.deepEqual(findMatch('买菜', ' 菜 '), ['买', '菜', '']);
    assert.equal(findMatch('买菜', '肉'), null);
    assert.equal(findMatch('买菜', ''), null);
    const long = `${'前'.repeat(30)}关键${'后'.repeat(40)}`;
    assert.deepEqual(excerpt(/** @type {[string, string, string]} */ (findMatch(long, '关键')), 5),
      [`…${'前'.repeat(5)}`, '关键', `${'后'.repeat(10)}…`]);
  });
});
