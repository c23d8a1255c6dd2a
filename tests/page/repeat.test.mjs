// A recurring task's rule as the page reads, says and writes it: the words of every kind and
// end, rules written by other apps, COUNT changed in place, and the dialog's choices round trip.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dayNumberOf, localDate } from '../../page/src/calendar.js';
import {
  choiceOf, defaultChoice, monthlyChoiceWords, monthlyOptions, parseRule, ruleOf, ruleWords, withCount,
} from '../../page/src/repeat.js';

const day = (y, m, d) => dayNumberOf(localDate(y, m - 1, d));
const DEC17 = day(2026, 12, 17); // a Thursday, the month's third
const DEC31 = day(2026, 12, 31); // a Thursday, the month's last day

test('the words of each kind and end', () => {
  const rows = [
    ['daily', 'FREQ=DAILY', '每天'],
    ['every 3 days', 'FREQ=DAILY;INTERVAL=3', '每3天'],
    ['workdays', 'FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR', '工作日'],
    ['workdays written in another order', 'BYDAY=FR,TH,WE,TU,MO;FREQ=WEEKLY', '工作日'],
    ['workdays every 2 weeks are no plain workdays', 'FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TU,WE,TH,FR', '每2周的周一、二、三、四、五'],
    ['weekly on two days', 'FREQ=WEEKLY;BYDAY=MO,WE', '每周一、三'],
    ['weekly, days out of order', 'FREQ=WEEKLY;BYDAY=SU,MO', '每周一、日'],
    ['every 2 weeks', 'FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE', '每2周的周一、三'],
    ['weekly without days takes the start\'s', 'FREQ=WEEKLY', '每周四'],
    ['monthly on a date', 'FREQ=MONTHLY;BYMONTHDAY=15', '每月15日'],
    ['monthly on the last day', 'FREQ=MONTHLY;BYMONTHDAY=-1', '每月最后一天'],
    ['monthly on the 2nd Monday', 'FREQ=MONTHLY;BYDAY=2MO', '每月第二个周一'],
    ['monthly on the last Friday', 'FREQ=MONTHLY;BYDAY=-1FR', '每月最后一个周五'],
    ['monthly without a day takes the start\'s', 'FREQ=MONTHLY', '每月17日'],
    ['every 2 months', 'FREQ=MONTHLY;INTERVAL=2;BYMONTHDAY=15', '每2个月的15日'],
    ['yearly', 'FREQ=YEARLY;BYMONTH=12;BYMONTHDAY=17', '每年12月17日'],
    ['yearly without a day takes the start\'s', 'FREQ=YEARLY', '每年12月17日'],
    ['every 2 years', 'FREQ=YEARLY;INTERVAL=2;BYMONTH=12;BYMONTHDAY=17', '每2年的12月17日'],
    ['a count', 'FREQ=WEEKLY;BYDAY=MO,WE;COUNT=5', '每周一、三，共5次'],
    ['an end date', 'FREQ=DAILY;UNTIL=20270131', '每天，到2027年1月31日'],
    ['an end date and time: its UTC date', 'FREQ=DAILY;UNTIL=20270131T000000Z', '每天，到2027年1月31日'],
    ['a part not offered', 'FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1', '自定义'],
    ['a part not offered, with its end', 'FREQ=DAILY;BYHOUR=9;COUNT=3', '自定义，共3次'],
    ['another frequency', 'FREQ=HOURLY', '自定义'],
    ['no rule at all', 'every day', '自定义'],
  ];
  for (const [name, rule, words] of rows) assert.equal(ruleWords(rule, DEC17), words, name);
});

test('rules written by other apps: parts in any order, parts the dialog does not offer', () => {
  assert.deepEqual(parseRule('COUNT=4;BYDAY=2MO,-1FR;INTERVAL=2;FREQ=MONTHLY;WKST=MO'), {
    freq: 'MONTHLY', interval: 2, count: 4, untilDay: null, byDay: [{ n: 2, weekday: 0 }, { n: -1, weekday: 4 }],
    byMonthDay: [], byMonth: [], offered: false, // two days of the month: the dialog offers one
  });
  assert.deepEqual(parseRule('BYMONTHDAY=17;FREQ=YEARLY;UNTIL=20301217T235959Z;BYMONTH=12'), {
    freq: 'YEARLY', interval: 1, count: null, untilDay: day(2030, 12, 17), byDay: [], byMonthDay: [17], byMonth: [12],
    offered: true,
  });
  const offered = [
    ['WKST=MO is the default', 'FREQ=WEEKLY;WKST=MO;BYDAY=TU', true],
    ['another week start', 'FREQ=WEEKLY;WKST=SU;BYDAY=TU', false],
    ['BYSETPOS', 'FREQ=MONTHLY;BYDAY=FR;BYSETPOS=-1', false],
    ['BYHOUR', 'FREQ=DAILY;BYHOUR=8', false],
    ['BYYEARDAY', 'FREQ=YEARLY;BYYEARDAY=100', false],
    ['BYWEEKNO', 'FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO', false],
    ['RSCALE', 'RSCALE=CHINESE;FREQ=YEARLY;BYMONTH=1;BYMONTHDAY=1', false],
    ['an X- part', 'FREQ=DAILY;X-NAME=1', false],
    ['weekly on a numbered weekday', 'FREQ=WEEKLY;BYDAY=2MO', false],
    ['monthly on every Monday', 'FREQ=MONTHLY;BYDAY=MO', false],
    ['monthly on two dates', 'FREQ=MONTHLY;BYMONTHDAY=1,15', false],
    ['monthly on the second-last day', 'FREQ=MONTHLY;BYMONTHDAY=-2', false],
    ['yearly in two months', 'FREQ=YEARLY;BYMONTH=1,7;BYMONTHDAY=1', false],
    ['an interval the field cannot hold', 'FREQ=DAILY;INTERVAL=100', false],
    ['a count the field cannot hold', 'FREQ=DAILY;COUNT=1000', false],
    ['a count and an end date together', 'FREQ=DAILY;COUNT=2;UNTIL=20270101', false],
    ['a part written twice', 'FREQ=DAILY;COUNT=2;COUNT=3', false],
  ];
  for (const [name, rule, want] of offered) assert.equal(parseRule(rule)?.offered, want, name);
  const notRules = [
    ['no FREQ', 'INTERVAL=2'], ['a part without a value', 'FREQ=DAILY;COUNT='], ['not NAME=VALUE', 'FREQ=DAILY;WEEKLY'],
    ['a zero interval', 'FREQ=DAILY;INTERVAL=0'], ['a weekday that is none', 'FREQ=WEEKLY;BYDAY=XX'],
    ['a date that is none', 'FREQ=DAILY;UNTIL=20270230'], ['a month that is none', 'FREQ=YEARLY;BYMONTH=13'],
    ['empty', ''], ['null', null],
  ];
  for (const [name, rule] of notRules) assert.equal(parseRule(rule), null, name);
});

test('withCount changes COUNT alone, and keeps every other part as written, in its place', () => {
  const rows = [
    ['count lowered in place', 'BYDAY=MO,WE;COUNT=5;FREQ=WEEKLY;X-APP=keep;me', 4, 'BYDAY=MO,WE;COUNT=4;FREQ=WEEKLY;X-APP=keep;me'],
    ['a lower-case name', 'FREQ=DAILY;count=3;WKST=SU', 2, 'FREQ=DAILY;COUNT=2;WKST=SU'],
    ['count removed', 'FREQ=MONTHLY;COUNT=2;BYSETPOS=-1;BYDAY=FR', null, 'FREQ=MONTHLY;BYSETPOS=-1;BYDAY=FR'],
    ['count added at the end', 'FREQ=YEARLY;RSCALE=CHINESE', 7, 'FREQ=YEARLY;RSCALE=CHINESE;COUNT=7'],
    ['count added before a trailing separator', 'FREQ=DAILY;', 3, 'FREQ=DAILY;COUNT=3;'],
    ['nothing to remove', 'FREQ=DAILY;UNTIL=20270131T000000Z', null, 'FREQ=DAILY;UNTIL=20270131T000000Z'],
  ];
  for (const [name, rule, count, want] of rows) assert.equal(withCount(rule, count), want, name);
});

test('the choice of each rule the dialog makes gives back a rule of the same meaning', () => {
  const rows = [
    ['daily', 'FREQ=DAILY', DEC17, 'daily'],
    ['every 3 days until a date', 'FREQ=DAILY;INTERVAL=3;UNTIL=20270131', DEC17, 'daily'],
    ['workdays', 'FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR', DEC17, 'workdays'],
    ['weekly on two days, 5 times', 'FREQ=WEEKLY;BYDAY=MO,WE;COUNT=5', DEC17, 'weekly'],
    ['every 2 weeks on the workdays', 'FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TU,WE,TH,FR', DEC17, 'weekly'],
    ['monthly on a date', 'FREQ=MONTHLY;BYMONTHDAY=17', DEC17, 'monthly'],
    ['monthly on the 3rd Thursday', 'FREQ=MONTHLY;BYDAY=3TH', DEC17, 'monthly'],
    ['monthly on the last Thursday', 'FREQ=MONTHLY;BYDAY=-1TH', DEC31, 'monthly'],
    ['monthly on the last day', 'FREQ=MONTHLY;INTERVAL=2;BYMONTHDAY=-1;COUNT=12', DEC31, 'monthly'],
    ['monthly on a date the day does not offer', 'FREQ=MONTHLY;BYMONTHDAY=5', DEC17, 'monthly'],
    ['yearly', 'FREQ=YEARLY;INTERVAL=2;BYMONTH=12;BYMONTHDAY=17', DEC17, 'yearly'],
  ];
  for (const [name, rule, at, kind] of rows) {
    const choice = choiceOf(rule, at);
    assert.equal(choice?.kind, kind, name);
    assert.deepEqual(ruleOf(choice, at), { rule }, name);
  }
  // Rules another app left to their start get their day parts written out, from the task's day.
  const spelled = [
    ['weekly', 'FREQ=WEEKLY;COUNT=3', 'FREQ=WEEKLY;BYDAY=TH;COUNT=3'],
    ['monthly', 'FREQ=MONTHLY', 'FREQ=MONTHLY;BYMONTHDAY=17'],
    ['yearly', 'UNTIL=20301231T120000Z;FREQ=YEARLY', 'FREQ=YEARLY;BYMONTH=12;BYMONTHDAY=17;UNTIL=20301231'],
  ];
  for (const [name, rule, want] of spelled) assert.deepEqual(ruleOf(choiceOf(rule, DEC17), DEC17), { rule: want }, name);
  assert.equal(choiceOf(null, DEC17).kind, 'none');
  assert.deepEqual(ruleOf(choiceOf(null, DEC17), DEC17), { rule: null });
  assert.equal(choiceOf('FREQ=MONTHLY;BYDAY=FR;BYSETPOS=-1', DEC17), null, 'a rule not offered has no choice');
});

test('the monthly choices a day allows', () => {
  const rows = [
    ['the 17th, a Thursday', DEC17, ['每月17日', '每月第三个周四']],
    ['the 25th: in the last seven days', day(2026, 12, 25), ['每月25日', '每月第四个周五', '每月最后一个周五']],
    ['the 31st: the last day', DEC31, ['每月31日', '每月第五个周四', '每月最后一个周四', '每月最后一天']],
    ['February 28th of a common year', day(2027, 2, 28), ['每月28日', '每月第四个周日', '每月最后一个周日', '每月最后一天']],
    ['the 24th of a 31-day month: eight days before the end', day(2026, 12, 24), ['每月24日', '每月第四个周四']],
  ];
  for (const [name, at, words] of rows) assert.deepEqual(monthlyOptions(at).map(monthlyChoiceWords), words, name);
});

test('ruleOf says what is wrong with a choice, and makes no rule', () => {
  const base = { ...defaultChoice(DEC17), kind: 'weekly' };
  const rows = [
    ['no weekday', { weekdays: [] }, '请至少选一天'],
    ['count of 0', { end: 'count', count: '0' }, '次数要是 1 到 999 之间的整数'],
    ['count of 1000', { end: 'count', count: 1000 }, '次数要是 1 到 999 之间的整数'],
    ['count not a whole number', { end: 'count', count: '2.5' }, '次数要是 1 到 999 之间的整数'],
    ['count empty', { end: 'count', count: '' }, '次数要是 1 到 999 之间的整数'],
    ['end date in another form', { end: 'until', until: '2027/01/31' }, '结束日期要写成 2027-01-31 这样'],
    ['end date that is none', { end: 'until', until: '2027-02-30' }, '结束日期要写成 2027-01-31 这样'],
    ['end date before the task\'s day', { end: 'until', until: '2026-12-16' }, '结束日期不能早于任务的日期'],
    ['interval of 0', { interval: '0' }, '间隔要是 1 到 99 之间的整数'],
    ['interval of 100', { interval: '100' }, '间隔要是 1 到 99 之间的整数'],
  ];
  for (const [name, change, error] of rows) assert.deepEqual(ruleOf({ ...base, ...change }, DEC17), { error }, name);
  assert.deepEqual(ruleOf({ ...base, end: 'until', until: '2026-12-17' }, DEC17),
    { rule: 'FREQ=WEEKLY;BYDAY=TH;UNTIL=20261217' }, 'the task\'s own day is a valid end');
  assert.deepEqual(ruleOf({ ...base, interval: ' 2 ', end: 'count', count: ' 3' }, DEC17),
    { rule: 'FREQ=WEEKLY;INTERVAL=2;BYDAY=TH;COUNT=3' }, 'spaces around a number are no error');
});
