// The plan as Markdown, byte for byte, and the export's use of the dialog and the file write.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installFakeHost } from './fake_host.mjs';

const host = installFakeHost();
const cal = await import('../../page/src/calendar.js');
const { buildPlanMarkdown, exportFileName, exportICalendar, exportPlan } = await import('../../page/src/export.js');
const store = await import('../../page/src/store.js');

// Friday 7 March 2025, 09:05.
const NOW = new Date(2025, 2, 7, 9, 5);
const TODAY = cal.dayNumberOf(NOW);
const HEAD = '# Lumaro — 计划导出\n导出时间：2025-03-07 09:05\n';

let seq = 0;
const task = (title, date, completed = false) => ({
  id: `t${++seq}`, title, date, completed, createdAt: seq, orderIndex: seq, originalDate: date,
});

test('the document, exactly', () => {
  const cases = [
    { name: 'an empty plan', tasks: [], text: HEAD },
    {
      name: 'only undecided tasks',
      tasks: [task('学吉他', null), task('读书', null, true)],
      text: `${HEAD}\n## 待定\n- 学吉他\n- 读书\n`,
    },
    {
      name: 'today: a done task and an open one, in list order',
      tasks: [task('写周报', TODAY, true), task('买菜', TODAY)],
      text: `${HEAD}\n## 今日（3月7日 周五）\n- [x] 写周报\n- [ ] 买菜\n`,
    },
    {
      name: 'yesterday, tomorrow and next month after today, in date order',
      tasks: [task('昨天的', TODAY - 1, true), task('今天的', TODAY), task('明天的', TODAY + 1),
        task('下个月', cal.dayNumberOf(new Date(2025, 3, 2))), task('待定的', null)],
      text: `${HEAD}\n## 今日（3月7日 周五）\n- [ ] 今天的\n\n## 2025年3月6日 周四\n- [x] 昨天的\n\n` +
        '## 2025年3月8日 周六\n- [ ] 明天的\n\n## 2025年4月2日 周三\n- [ ] 下个月\n\n## 待定\n- 待定的\n',
    },
    {
      name: 'Markdown characters are written unchanged',
      tasks: [task('# 标题 *重点* [链接](x) - [ ] 假的', TODAY)],
      text: `${HEAD}\n## 今日（3月7日 周五）\n- [ ] # 标题 *重点* [链接](x) - [ ] 假的\n`,
    },
  ];
  for (const c of cases) {
    assert.equal(buildPlanMarkdown(c.tasks, TODAY, NOW), c.text, c.name);
  }
});

test('the file name', () => {
  assert.equal(exportFileName(NOW), 'Lumaro-导出-20250307.md');
  assert.equal(exportFileName(new Date(2026, 11, 25, 23, 59)), 'Lumaro-导出-20261225.md');
});

test('export: asks with the proposed name and filter, then writes the document there', async () => {
  await store.addTask('导出我', null);
  host.handlers.dialog_save_file = () => '/home/u/plan.md';
  host.handlers.file_write_text = () => null;
  host.calls.length = 0;
  await exportPlan();
  const dialog = host.calls.find((c) => c.cmd === 'dialog_save_file');
  assert.match(dialog.args.options.defaultPath, /^Lumaro-导出-\d{8}\.md$/);
  assert.deepEqual(dialog.args.options.filters, [{ name: 'Markdown', extensions: ['md'] }]);
  const write = host.calls.find((c) => c.cmd === 'file_write_text');
  assert.equal(write.args.path, '/home/u/plan.md');
  assert.match(write.args.contents, /^# Lumaro — 计划导出\n导出时间：\d{4}-\d\d-\d\d \d\d:\d\d\n\n## 待定\n- 导出我\n$/);
});

test('export: a cancel writes nothing; a failure is logged as "export failed"', async () => {
  const logged = [];
  const saved = console.error;
  console.error = (...args) => logged.push(args);
  try {
    host.handlers.dialog_save_file = () => null;
    host.calls.length = 0;
    await exportPlan();
    assert.equal(host.calls.some((c) => c.cmd === 'file_write_text'), false);
    assert.deepEqual(logged, []);

    host.handlers.dialog_save_file = () => '/home/u/plan.md';
    host.failNext('file_write_text', 'cannot write /home/u/plan.md: No space left on device');
    await exportPlan();
    host.failNext('db_select', 'database is locked');
    await exportPlan();
  } finally {
    console.error = saved;
  }
  assert.equal(logged.length, 2);
  for (const entry of logged) assert.equal(entry[0], 'export failed');
  assert.match(String(logged[0][1]), /No space left on device/);
  assert.match(String(logged[1][1]), /database is locked/);
});

test('export: the narrow read writes the same document as whole tasks would', async () => {
  const day = cal.today();
  for (const [title, date, done] of [['今天的', day, true], ['今天的二', day, false], ['# *星* [x] ', day - 3, false],
    ['明年', day + 400, true], ['待定一', null, false], ['待定二（已完成）', null, true], ['  ', day + 1, false]]) {
    const id = await store.addTask(title.trim() === '' ? '空白之后' : title, date);
    if (done) await store.setTaskCompleted(id, true);
  }
  host.handlers.dialog_save_file = () => '/home/u/plan.md';
  host.handlers.file_write_text = () => null;
  host.calls.length = 0;
  await exportPlan();
  const written = host.calls.find((c) => c.cmd === 'file_write_text').args.contents;
  const expected = buildPlanMarkdown(await store.listAllTasks(), day);
  // The export time (second line) may differ by a minute; everything else byte for byte.
  const body = (text) => text.split('\n').filter((_, i) => i !== 1).join('\n');
  assert.equal(body(written), body(expected));
  assert.match(written, /- \[x\] 今天的\n- \[ \] 今天的二\n/);
});

test('export: a series is one line, on its current day, beside the occurrence done before', async () => {
  const day = cal.today();
  host.loadScript('DELETE FROM tasks');
  host.query("INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate, rule) VALUES " +
    "('s', '浇花', ?, 0, 1, 1, ?, 'FREQ=DAILY')", [day + 1, day + 1]);
  host.query("INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate, seriesId) VALUES " +
    "('d', '浇花', ?, 1, 2, 1, ?, 's')", [day, day]);
  host.calls.length = 0;
  await exportPlan();
  const written = host.calls.find((c) => c.cmd === 'file_write_text').args.contents;
  assert.deepEqual(written.split('\n').filter((line) => line.includes('浇花')), ['- [x] 浇花', '- [ ] 浇花']);
  assert.match(written, /## 今日[^\n]*\n- \[x\] 浇花\n\n## [^\n]*\n- \[ \] 浇花\n/);
});

test('iCalendar export: the tasks go with their times and the default reminder time the settings hold', async () => {
  host.loadScript('DELETE FROM tasks');
  host.query("INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate, time, remind) VALUES " +
    "('m', '开会', 20000, 0, 1, 1, 20000, 600, 15), ('a', '带伞', 20001, 0, 2, 1, 20001, NULL, 0)");
  host.handlers.dialog_save_file = () => '/home/u/plan.ics';
  host.handlers.file_write_text = () => null;
  host.handlers.ics_build = () => ({ text: 'BEGIN:VCALENDAR…' });
  try {
    for (const [setting, sent] of [[null, null], ['07:30', '07:30']]) {
      if (setting === null) host.query("DELETE FROM settings WHERE key = 'reminder_time'");
      else await store.setSetting('reminder_time', setting);
      host.calls.length = 0;
      await exportICalendar();
      const build = host.calls.find((c) => c.cmd === 'ics_build');
      assert.equal(build.args.reminderTime, sent);
      assert.deepEqual(build.args.tasks.map((t) => [t.id, t.time, t.remind]), [['m', 600, 15], ['a', null, 0]]);
      assert.equal(host.calls.find((c) => c.cmd === 'file_write_text').args.contents, 'BEGIN:VCALENDAR…');
    }
  } finally {
    delete host.handlers.ics_build;
  }
});
