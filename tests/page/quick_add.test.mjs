// The new-task row's reading of days, times and repeats: one table of phrases at fixed todays
// (mid-week, a month end, a year end), the words that must stay plain titles, and words the
// user chose not to have read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dateOfDay, dayNumberOf, localDate } from '../../page/src/calendar.js';
import { parseQuickAdd } from '../../page/src/quick_add.js';

const day = (iso) => {
  const [y, m, d] = iso.split('-').map(Number);
  return dayNumberOf(localDate(y, m - 1, d));
};
const iso = (n) => {
  if (n === null) return null;
  const date = dateOfDay(n);
  return `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}`;
};
const WED = '2026-12-16'; // a Wednesday in mid-month
const YEAR_END = '2026-12-31'; // a Thursday, the year's last day
const MONTH_END = '2027-01-31'; // a Sunday, the month's last day

// [text, today, day, time ("HH:MM"), rule, title]
const PHRASES = [
  ['明天下午3点半 交报告', WED, '2026-12-17', '15:30', null, '交报告'],
  ['今天 买菜', WED, WED, null, null, '买菜'],
  ['后天去医院', YEAR_END, '2027-01-02', null, null, '去医院'],
  ['大后天 考试', MONTH_END, '2027-02-03', null, null, '考试'],
  ['明天 交房租', YEAR_END, '2027-01-01', null, null, '交房租'],
  ['周一 开会', WED, '2026-12-21', null, null, '开会'],
  ['周三开会: today is a Wednesday', WED, WED, null, null, '开会: today is a Wednesday'],
  ['周日 爬山', MONTH_END, MONTH_END, null, null, '爬山'],
  ['星期三 打球', YEAR_END, '2027-01-06', null, null, '打球'],
  ['下周三 复诊', WED, '2026-12-23', null, null, '复诊'],
  ['下周一 述职', MONTH_END, '2027-02-01', null, null, '述职'],
  ['这周五 聚餐', WED, '2026-12-18', null, null, '聚餐'],
  ['本周日 休息', YEAR_END, '2027-01-03', null, null, '休息'],
  ['12月25日 圣诞', WED, '2026-12-25', null, null, '圣诞'],
  ['12月25日 圣诞', YEAR_END, '2027-12-25', null, null, '圣诞'],
  ['2月29日 闰日', WED, '2028-02-29', null, null, '闰日'],
  ['12/25 礼物', WED, '2026-12-25', null, null, '礼物'],
  ['2027-01-05 续费', WED, '2027-01-05', null, null, '续费'],
  ['2027年3月1日 开学', WED, '2027-03-01', null, null, '开学'],
  ['3天后 取快递', YEAR_END, '2027-01-03', null, null, '取快递'],
  ['两周后 复查', WED, '2026-12-30', null, null, '复查'],
  ['下个月1号 交房租', YEAR_END, '2027-01-01', null, null, '交房租'],
  ['下个月1号 交房租', MONTH_END, '2027-02-01', null, null, '交房租'],
  ['上午9点 晨会', WED, null, '09:00', null, '晨会'],
  ['晚上8点 看电影', WED, null, '20:00', null, '看电影'],
  ['中午12点 吃饭', WED, null, '12:00', null, '吃饭'],
  ['下午三点一刻 喝茶', WED, null, '15:15', null, '喝茶'],
  ['15:00 开会', WED, null, '15:00', null, '开会'],
  ['15：30 开会 (full-width colon)', WED, null, '15:30', null, '开会 (full-width colon)'],
  ['明天9点 面试', WED, '2026-12-17', '09:00', null, '面试'],
  ['每天 喝水', WED, WED, null, 'FREQ=DAILY', '喝水'],
  ['工作日 站会', MONTH_END, '2027-02-01', null, 'FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR', '站会'],
  ['每周一 周会', WED, '2026-12-21', null, 'FREQ=WEEKLY;BYDAY=MO', '周会'],
  ['每周一三五 跑步', YEAR_END, '2027-01-01', null, 'FREQ=WEEKLY;BYDAY=MO,WE,FR', '跑步'],
  ['每周二、四 游泳', WED, '2026-12-17', null, 'FREQ=WEEKLY;BYDAY=TU,TH', '游泳'],
  ['每周 打扫', WED, WED, null, 'FREQ=WEEKLY;BYDAY=WE', '打扫'],
  ['每月15号 还信用卡', WED, '2027-01-15', null, 'FREQ=MONTHLY;BYMONTHDAY=15', '还信用卡'],
  ['每月15号 还信用卡', YEAR_END, '2027-01-15', null, 'FREQ=MONTHLY;BYMONTHDAY=15', '还信用卡'],
  ['每月31号 结账', '2027-02-01', '2027-03-31', null, 'FREQ=MONTHLY;BYMONTHDAY=31', '结账'],
  ['每月最后一天 对账', WED, '2026-12-31', null, 'FREQ=MONTHLY;BYMONTHDAY=-1', '对账'],
  ['每月最后一天 对账', MONTH_END, MONTH_END, null, 'FREQ=MONTHLY;BYMONTHDAY=-1', '对账'],
  ['每年 体检', YEAR_END, YEAR_END, null, 'FREQ=YEARLY;BYMONTH=12;BYMONTHDAY=31', '体检'],
  ['每年3月8日 送花', WED, '2027-03-08', null, 'FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=8', '送花'],
  ['下周一 每周一 例会: the repeat starts from the day read', WED, '2026-12-21', null, 'FREQ=WEEKLY;BYDAY=MO',
    '例会: the repeat starts from the day read'],
  ['每周五 下午4点 周报', WED, '2026-12-18', '16:00', 'FREQ=WEEKLY;BYDAY=FR', '周报'],
  ['buy milk today', WED, WED, null, null, 'buy milk'],
  ['call mom tomorrow', YEAR_END, '2027-01-01', null, null, 'call mom'],
  ['mon review', WED, '2026-12-21', null, null, 'review'],
  ['fri drinks', WED, '2026-12-18', null, null, 'drinks'],
  ['dinner on sun', WED, '2026-12-20', null, null, 'dinner'],
  ['next friday demo', WED, '2026-12-25', null, null, 'demo'],
  ['Next Monday demo', MONTH_END, '2027-02-01', null, null, 'demo'],
  ['party dec 25', YEAR_END, '2027-12-25', null, null, 'party'],
  ['25 dec party', WED, '2026-12-25', null, null, 'party'],
  ['renew in 3 days', MONTH_END, '2027-02-03', null, null, 'renew'],
  ['gym 9am', WED, null, '09:00', null, 'gym'],
  ['call 3:30pm', WED, null, '15:30', null, 'call'],
  ['12am feed the cat', WED, null, '00:00', null, 'feed the cat'],
  ['meeting at 15:00', WED, null, '15:00', null, 'meeting'],
  ['standup every day', WED, WED, null, 'FREQ=DAILY', 'standup'],
  ['weekdays gym', WED, WED, null, 'FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR', 'gym'],
  ['every monday 9am standup', WED, '2026-12-21', '09:00', 'FREQ=WEEKLY;BYDAY=MO', 'standup'],
  ['rent every month on the 15th', MONTH_END, '2027-02-15', null, 'FREQ=MONTHLY;BYMONTHDAY=15', 'rent'],
];

test('phrases give their day, time, rule and title', () => {
  for (const [text, today, wantDay, wantTime, wantRule, wantTitle] of PHRASES) {
    const got = parseQuickAdd(text, day(today));
    const time = got.time === null ? null
      : `${String(Math.floor(got.time / 60)).padStart(2, '0')}:${String(got.time % 60).padStart(2, '0')}`;
    assert.deepEqual(
      { day: iso(got.day), time, rule: got.rule, title: got.title },
      { day: wantDay, time: wantTime, rule: wantRule, title: wantTitle },
      `${text} (today ${today})`,
    );
  }
});

// Words that look like a day or a time and are none: each must stay the title as typed.
const FALSE_FRIENDS = [
  '周报', '周末计划', '写周报', '学3D建模', '读《1984》', '3个苹果', '第2章', 'Monday.com 账号', '13812345678',
  '010-12345678', '订单 20261225001', 'mondays', 'sunflower', 'market', 'buy sun cream', 'sat exam prep',
  '周一一', '上周一的会议纪要', '一周一次', '两周一练', '工作日志', '非工作日', '每周末', '3点建议', '5号楼',
  'v2.12/25', '2026-13-01', '2月30日', '10:30-11:00 会议', '25:00', 'may I help', 'march on', 'tuesdays',
  'wednesday\'s notes', '今日头条', '版本1.2.3', '打1/2折扣 95%', 'https://x.com/mon', '每月32号', '每周三天健身',
  '每周一次', 'weekly report', 'daily standup notes', 'monthly review', '2 amps',
];

test('false friends stay plain titles', () => {
  for (const text of FALSE_FRIENDS) {
    const got = parseQuickAdd(text, day(WED));
    assert.deepEqual(
      { title: got.title, day: got.day, time: got.time, rule: got.rule, parts: got.parts },
      { title: text, day: null, time: null, rule: null, parts: [] },
      text,
    );
  }
});

test('parts say where the words stand and what the chip shows', () => {
  const text = '明天下午3点半 交报告 每周一';
  const { parts } = parseQuickAdd(text, day(WED));
  assert.deepEqual(parts.map((p) => [p.kind, p.label, text.slice(p.start, p.end)]), [
    ['day', '明天', '明天'], ['time', '15:30', '下午3点半'], ['repeat', '每周一', '每周一'],
  ]);
});

test('only the first of each kind is read; words skipped stay in the title', () => {
  const twice = parseQuickAdd('明天 后天 开会', day(WED));
  assert.deepEqual([iso(twice.day), twice.title], ['2026-12-17', '后天 开会']);

  const skipped = parseQuickAdd('明天下午3点半 交报告', day(WED), { skip: ['明天'] });
  assert.deepEqual([skipped.day, skipped.time, skipped.title], [null, 930, '明天 交报告']);
  const skippedEnglish = parseQuickAdd('demo Tomorrow', day(WED), { skip: ['tomorrow'] });
  assert.deepEqual([skippedEnglish.day, skippedEnglish.title], [null, 'demo Tomorrow']);
});

// --- The row's chips and Enter's add step, against a real SQLite engine behind the fake bridge.

const { installFakeHost } = await import('./fake_host.mjs');
const { installDom } = await import('./dom.mjs');
installDom();
const host = installFakeHost();
const store = await import('../../page/src/store.js');
const history = await import('../../page/src/history.js');
const view = await import('../../page/src/quick_add_view.js');
const step = await import('../../page/src/quick_add_step.js');
const { today, weekdayOfDay } = await import('../../page/src/calendar.js');

const stored = () => host.query('SELECT title, date, time, remind, rule FROM tasks ORDER BY createdAt');

test('Enter adds as the chips say; the tab\'s day where they name none; without chips, as typed', async () => {
  await store.openDatabase();
  const now = today();
  const rows = [
    // [name, text, the tab's day, {title, date, time, rule}]
    ['a day and a time', '明天下午3点半 交报告', now, { title: '交报告', date: now + 1, time: 930, rule: null }],
    ['a time on a day of the week tab', '晚上8点 看电影', now + 3, { title: '看电影', date: now + 3, time: 1200, rule: null }],
    ['a time on 待定: today, as a task without a day has no time', '晚上8点 看电影', null,
      { title: '看电影', date: now, time: 1200, rule: null }],
    ['a day on 待定', '明天 体检', null, { title: '体检', date: now + 1, time: null, rule: null }],
    ['no chips on 待定', '学吉他', null, { title: '学吉他', date: null, time: null, rule: null }],
    ['nothing left for a title: the words are the title', '明天', now, { title: '明天', date: now, time: null, rule: null }],
  ];
  for (const [name, text, tabDay, want] of rows) {
    host.loadScript('DELETE FROM tasks;');
    await step.addTypedTask(text, tabDay);
    assert.deepEqual(stored(), [{ ...want, remind: null }], name);
  }

  host.loadScript('DELETE FROM tasks;');
  await step.addTypedTask('每周一 周会', null);
  const [series] = stored();
  assert.equal(series.rule, 'FREQ=WEEKLY;BYDAY=MO');
  assert.ok(weekdayOfDay(series.date) === 0 && series.date >= now && series.date < now + 7, 'its first Monday');
});

test('the add with chips is one undoable step; the switch off adds the text as it is, and is stored', async () => {
  await store.openDatabase();
  host.loadScript('DELETE FROM tasks;');
  await step.addTypedTask('明天 交报告', today());
  assert.equal((await history.undo()).label, '添加「交报告」');
  assert.deepEqual(stored(), []);

  await step.toggleQuickAdd();
  assert.equal(await store.getSetting('quick_add'), 'off');
  await step.addTypedTask('明天 交报告', today());
  assert.deepEqual(stored(), [{ title: '明天 交报告', date: today(), time: null, remind: null, rule: null }]);
  assert.equal(view.quickChipsMarkup('明天 交报告').includes('quick-chip-x'), false, 'no chips drawn');
  await step.toggleQuickAdd();
  await step.loadQuickAddSetting();
  assert.equal(view.quickAddOn(), true, 'read back on');
});

test('Backspace right after read words drops the chip, keeps the words, and they stay unread as typing goes on', () => {
  document.body.innerHTML = `<input id="task-input">${view.quickChipsMarkup('')}`;
  const input = /** @type {HTMLInputElement} */ (document.getElementById('task-input'));
  const chips = () => [...document.querySelectorAll('.quick-chip')].map((c) => c.firstChild.textContent);
  const said = () => document.querySelector('[data-quick-said]').textContent;
  const typed = (value) => {
    input.value = value;
    input.setSelectionRange(value.length, value.length);
    view.updateQuickChips(value);
  };

  typed('开会 明天 下午3点');
  assert.deepEqual([chips(), said()], [['明天', '15:00'], '识别到：明天，15:00']);
  input.setSelectionRange(2, 2);
  assert.equal(view.dropPartBeforeCaret(input), false, 'the caret is not after the words');
  input.setSelectionRange(input.value.length, input.value.length);
  assert.equal(view.dropPartBeforeCaret(input), true);
  assert.deepEqual([chips(), input.value], [['明天'], '开会 明天 下午3点']);
  typed('开会 明天 下午3点 带电脑');
  assert.deepEqual(chips(), ['明天'], 'the time stays dropped');
  assert.equal(view.dropPartBeforeCaret(input), false, 'the text goes on after the words');
  typed('');
  typed('下午3点');
  assert.deepEqual(chips(), ['15:00'], 'a new task forgets the words dropped');
});
