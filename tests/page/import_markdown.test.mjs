// Reading a Markdown plan back: the export's own document, hand-written GFM task lists, and the
// files the import must refuse.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installFakeHost } from './fake_host.mjs';

installFakeHost(); // export.js reaches the host through its imports
const cal = await import('../../page/src/calendar.js');
const { buildPlanMarkdown } = await import('../../page/src/export.js');
const { parseMarkdownPlan, MarkdownImportError } = await import('../../page/src/import_markdown.js');

const day = (y, m, d) => cal.dayNumberOf(new Date(y, m - 1, d));

let seq = 0;
const task = (title, date, completed = false, notes = null) => ({
  id: `t${++seq}`, title, date, completed, createdAt: seq, orderIndex: seq, originalDate: date, notes,
});
const plain = ({ title, date, completed, notes }) => ({ title, date, completed, notes });

test('round trip: every exported task comes back with its day, title, state, notes and place', () => {
  const NOW = new Date(2025, 2, 7, 9, 5);
  const TODAY = cal.dayNumberOf(NOW);
  const tasks = [
    task('写周报', TODAY, true),
    task('# 标题 *重点* [链接](x) - [ ] 假的', TODAY),
    task('[x] 看起来已经勾选', TODAY),
    task('去年的事 `code` **粗** <b>x</b> \\ 🎉', day(2024, 12, 31), true),
    task('昨天', TODAY - 1),
    task('明年元旦', day(2026, 1, 1)),
    task('2 月最后一天', day(2025, 2, 28), true),
    task('学吉他', null, false, '先买琴\n再找老师'),
    task('- 以横线开头', null),
    task('读书 📚', null),
    // Notes whose lines would read as something else at the start of a line.
    task('有备注', TODAY, false, '第一行\n\n\n隔了两个空行\n- [ ] 不是任务\n* [x] 也不是\n\\- [ ] 本来就有反斜杠\n' +
      '## 待定\n```\n- 普通的列表\n  缩进的行\n\t制表符开头\n导出时间：2020-01-01 00:00'),
  ];
  const text = buildPlanMarkdown(tasks, TODAY, NOW);
  // Imported days later, from another tab: nothing may fall back to where the user is now.
  const result = parseMarkdownPlan(text, { today: TODAY + 300, fallbackDay: TODAY + 5 });
  assert.equal(result.skipped, 0);
  assert.deepEqual(result.tasks, [
    // today first, then every other day ascending, then the undecided list: the export's order
    tasks[0], tasks[1], tasks[2], tasks[10],
    tasks[3], tasks[6], tasks[4], tasks[5],
    tasks[7], tasks[8], tasks[9],
  ].map(plain));
  // Any Markdown reader shows the notes inside their item: every line of them indented under it.
  assert.match(text, /^- \[ \] 有备注\n  第一行\n\n\n  隔了两个空行\n  \\- \[ \] 不是任务\n  \\\* \[x\] 也不是\n  \\\\- \[ \] 本来/m);
  assert.match(text, /^- 学吉他\n  先买琴\n  再找老师$/m);
});

test('year boundary: the today heading takes the export line\'s year', () => {
  const cases = [
    {
      name: 'exported late on 31 December, imported in the new year',
      now: new Date(2026, 11, 31, 23, 59),
      tasks: [task('跨年前', day(2026, 12, 31)), task('新年第一件', day(2027, 1, 1), true)],
      importToday: day(2027, 1, 2),
    },
    {
      name: 'exported just after midnight on 1 January, imported by a clock still in December',
      now: new Date(2027, 0, 1, 0, 5),
      tasks: [task('元旦', day(2027, 1, 1)), task('除夕夜', day(2026, 12, 31), true)],
      importToday: day(2026, 12, 31),
    },
  ];
  for (const c of cases) {
    const text = buildPlanMarkdown(c.tasks, cal.dayNumberOf(c.now), c.now);
    const { tasks } = parseMarkdownPlan(text, { today: c.importToday, fallbackDay: null });
    assert.deepEqual(tasks, c.tasks.map(plain), c.name);
  }

  // Without the export line, the year is today's.
  const noLine = '## 今日（12月31日 周四）\n- [ ] 没有导出时间\n';
  assert.deepEqual(parseMarkdownPlan(noLine, { today: day(2026, 3, 1), fallbackDay: null }).tasks,
    [{ title: '没有导出时间', date: day(2026, 12, 31), completed: false, notes: null }]);
});

test('small inputs', () => {
  const TODAY = day(2026, 12, 16);
  const FALLBACK = day(2026, 12, 18);
  const on = { today: TODAY, fallbackDay: FALLBACK };
  const undecidedTab = { today: TODAY, fallbackDay: null };
  const t = (title, date, completed = false, notes = null) => ({ title, date, completed, notes });
  const cases = [
    {
      name: 'GFM lines before any heading go to the fallback day: every bullet, [X], indentation',
      text: '- [ ] 一\n* [x] 二\n+ [X] 三\n    - [ ] 缩进的\n\t- [ ] 制表符缩进',
      where: on,
      tasks: [t('一', FALLBACK), t('二', FALLBACK, true), t('三', FALLBACK, true),
        t('缩进的', FALLBACK), t('制表符缩进', FALLBACK)],
    },
    {
      name: 'and to no day when the fallback is the undecided list',
      text: '- [ ] 一\n- [x] 二',
      where: undecidedTab,
      tasks: [t('一', null), t('二', null, true)],
    },
    {
      name: 'plain bullets and other lines count only under 待定, and are not skipped elsewhere',
      text: '前言\n- 普通条目\n1. [ ] 编号条目\n- [ ]紧贴的方框\n## 待定\n- 待定一\n* [x] 待定里勾选的\n',
      where: on,
      tasks: [t('待定一', null), t('待定里勾选的', null, true)],
    },
    {
      name: 'a dated section holds its tasks until another heading hands back to the fallback',
      text: '## 2026年12月20日 周日\n- [ ] 二十号\n### 备注\n- [ ] 之后的\n## 待定\n---\n- 待定\n',
      where: on,
      tasks: [t('二十号', day(2026, 12, 20)), t('之后的', FALLBACK), t('待定', null)],
    },
    {
      name: 'the weekday is not checked, closing hashes and ASCII parentheses are read',
      text: '导出时间：2026-12-16 08:00\n## 2026年12月20日 周一 ##\n- [ ] 二十号\n## 今日(12月16日)\n- [ ] 今天',
      where: on,
      tasks: [t('二十号', day(2026, 12, 20)), t('今天', TODAY)],
    },
    {
      name: 'a heading only like a date is just another heading',
      text: '## 2026年12月20日的想法\n- [ ] 想法',
      where: on,
      tasks: [t('想法', FALLBACK)],
    },
    {
      name: 'CRLF and a BOM',
      text: '\uFEFF## 待定\r\n- 甲\r\n- [x] 乙\r\n',
      where: on,
      tasks: [t('甲', null), t('乙', null, true)],
    },
    {
      name: 'titles are trimmed and otherwise kept as written',
      text: '- [ ]   两边有空格  中间也有  \u3000\n- [ ] a*b* `c` 😀',
      where: on,
      tasks: [t('两边有空格  中间也有', FALLBACK), t('a*b* `c` 😀', FALLBACK)],
    },
    {
      name: 'task lines with no title are skipped and counted',
      text: '- [ ]\n- [x]    \n- [ ] 有标题\n## 待定\n-\n- \u3000\n',
      where: on,
      tasks: [t('有标题', FALLBACK)],
      skipped: 4,
    },
    {
      name: 'nothing inside a code block counts',
      text: '```md\n## 待定\n- [ ] 代码里的\n```\n- [ ] 代码外的',
      where: on,
      tasks: [t('代码外的', FALLBACK)],
    },
    {
      name: 'lines indented under an item are its notes, blank lines between them kept',
      text: '- [ ] 买菜\n  两斤\n\n  要新鲜的  \n\n- [ ] 下一个\n  第一行\n    多缩进的两格留着\n\n',
      where: on,
      tasks: [t('买菜', FALLBACK, false, '两斤\n\n要新鲜的'), t('下一个', FALLBACK, false, '第一行\n  多缩进的两格留着')],
    },
    {
      name: 'an item with a check box under another is a sub-task with notes of its own; the task\'s go on after it',
      text: '- [ ] 父\n  父的备注\n  - [x] 子\n    子的备注\n\n  父的备注还有\n- [ ] 下一个',
      where: on,
      tasks: [t('父', FALLBACK, false, '父的备注\n\n父的备注还有'), t('子', FALLBACK, true, '子的备注'), t('下一个', FALLBACK)],
    },
    {
      name: 'lines not indented as far as the item\'s text, or after a blank line and not indented, are no notes',
      text: '- [ ] 一\n 只有一格\n不缩进\n- [ ] 二\n  备注\n\n下一段',
      where: on,
      tasks: [t('一', FALLBACK), t('二', FALLBACK, false, '备注')],
    },
    {
      name: 'under 待定 a plain item indented under another is part of its notes',
      text: '## 待定\n- 甲\n  - 乙\n\t制表符\n- 丙',
      where: on,
      tasks: [t('甲', null, false, '- 乙\n  制表符'), t('丙', null)],
    },
    {
      name: 'notes end at a heading, and a skipped item has none to give',
      text: '- [ ] 一\n  备注\n## 2026年12月20日\n- [ ] 二十号\n- [ ]\n  没有主人的备注\n- [x] 二十号的第二件',
      where: on,
      tasks: [t('一', FALLBACK, false, '备注'), t('二十号', day(2026, 12, 20)), t('二十号的第二件', day(2026, 12, 20), true)],
      skipped: 1,
    },
    { name: 'an empty file', text: '', where: on, tasks: [] },
  ];
  for (const c of cases) {
    assert.deepEqual(parseMarkdownPlan(c.text, c.where), { tasks: c.tasks, skipped: c.skipped ?? 0 },
      c.name);
  }
});

test('refused files name what is wrong and where', () => {
  const where = { today: day(2026, 12, 16), fallbackDay: null };
  const cases = [
    { name: '30 February', text: '# 计划\n\n## 2026年2月30日 周一\n- [ ] x', line: 3, match: /2026年2月30日/ },
    { name: 'month 13', text: '## 2026年13月1日', line: 1, match: /不存在/ },
    { name: '29 February in a common year, on the today heading',
      text: '导出时间：2026-02-28 10:00\n## 今日（2月29日 周日）', line: 2, match: /2026年2月29日/ },
    { name: 'a NUL byte', text: '- [ ] a\n- [ ] b\0c', line: 2, match: /NUL/ },
    { name: 'a lone surrogate', text: '- [ ] \uD800', line: 1, match: /编码/ },
    { name: 'not a string', text: new Uint8Array([45, 32]), line: null, match: /不是文本/ },
    { name: 'no text at all', text: undefined, line: null, match: /不是文本/ },
  ];
  for (const c of cases) {
    assert.throws(() => parseMarkdownPlan(c.text, where), (err) => {
      assert.ok(err instanceof MarkdownImportError && err instanceof Error, c.name);
      assert.equal(err.line, c.line, c.name);
      if (c.line !== null) assert.ok(err.message.startsWith(`第 ${c.line} 行：`), `${c.name}: ${err.message}`);
      assert.match(err.message, c.match, c.name);
      return true;
    });
  }
  // A leap year's 29 February is a real day.
  assert.deepEqual(parseMarkdownPlan('## 2028年2月29日\n- [ ] 闰日', where).tasks,
    [{ title: '闰日', date: day(2028, 2, 29), completed: false, notes: null }]);
});

test('any text gives tasks or a MarkdownImportError, never another exception', () => {
  const pieces = ['## ', '# ', '  ', '    ', '\\', '今日（', '）', '12月', '31日', '2026年', '0年', '待定', '- ', '* ', '[ ]',
    '[x]', '[', ']', '\n', '\r\n', '\r', '```', '~~~', ' ', '\t', '导出时间：', '9999-01-01', '#',
    '\uFEFF', '\uD83D', '\uDE00', '\0', 'x', '中'];
  let seed = 12345;
  const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648);
  for (let i = 0; i < 3000; i += 1) {
    let text = '';
    const n = next() % 30;
    for (let j = 0; j < n; j += 1) text += pieces[next() % pieces.length];
    try {
      const result = parseMarkdownPlan(text, { today: 20000, fallbackDay: i % 2 ? null : 20001 });
      for (const item of result.tasks) {
        assert.ok(item.title !== '' && item.title === item.title.trim() && !/[\r\n]/.test(item.title),
          JSON.stringify(text));
        assert.ok(item.date === null || Number.isInteger(item.date), JSON.stringify(text));
        assert.ok(item.notes === null || (item.notes.trim() !== '' && !/[\r\0]/.test(item.notes)), JSON.stringify(text));
      }
    } catch (err) {
      if (!(err instanceof MarkdownImportError)) assert.fail(`${JSON.stringify(text)}: ${err}`);
    }
  }
});
