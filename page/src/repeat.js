// A recurring task's rule (an RRULE value, without "RRULE:") as the page reads, says and writes
// it: the parts the repeat dialog offers, the rule in words, and COUNT changed in place. Pure:
// no DOM, no host. The days a rule gives are the host's to compute, never the page's.
import { dateOfDay, lastDayOfMonth, weekdayOfDay } from './calendar.js';
import { pad2 } from './format.js';
import { WEEKDAY_SHORT } from './state.js';

/**
 * A rule read part by part.
 * @typedef {object} ParsedRule
 * @property {string} freq the FREQ value, upper-case: 'DAILY', 'WEEKLY', 'MONTHLY', 'YEARLY', or another
 *   frequency (then `offered` is false)
 * @property {number} interval 1 when not written
 * @property {number|null} count
 * @property {number|null} untilDay the day number of UNTIL's date (a DATE-TIME's UTC date as written)
 * @property {{n: number, weekday: number}[]} byDay n 0 for every such weekday; weekday 0 = Monday
 * @property {number[]} byMonthDay
 * @property {number[]} byMonth
 * @property {boolean} offered whether the repeat dialog can show this rule again and make it
 */

/**
 * The repeat dialog's choice: the kind chosen, and every kind's settings, so that switching
 * kinds in the dialog loses nothing typed. Number fields hold what was typed (text or number).
 * @typedef {object} RepeatChoice
 * @property {'none'|'daily'|'workdays'|'weekly'|'monthly'|'yearly'} kind
 * @property {number|string} interval
 * @property {number[]} weekdays for 'weekly', 0 = Monday
 * @property {{monthDay: number} | {n: number, weekday: number}} monthly monthDay -1 = the last
 *   day; n -1 = the last such weekday
 * @property {{month: number, monthDay: number}} yearly month 1..12
 * @property {'never'|'until'|'count'} end
 * @property {string} until YYYY-MM-DD
 * @property {number|string} count
 */

/** Whether a task is a series. @param {import('./types.js').Task} task */
export const isSeries = (task) => typeof task.rule === 'string' && task.rule !== '';

/**
 * The day of a series' current occurrence: the day it was planned for (a series carried over to
 * today is still at its occurrence), else its day.
 * @param {import('./types.js').Task} task
 */
export const occurrenceDay = (task) => task.originalDate ?? task.date;

const WEEKDAY_CODES = ['MO', 'TU', 'WE', 'TH', 'FR', 'SA', 'SU'];
const FREQS = ['DAILY', 'WEEKLY', 'MONTHLY', 'YEARLY'];
const ORDINALS = { 1: '第一个', 2: '第二个', 3: '第三个', 4: '第四个', 5: '第五个', '-1': '最后一个' };
const WORKDAYS = [0, 1, 2, 3, 4];
const MAX_INTERVAL = 99;
const MAX_COUNT = 999;
const MS_PER_DAY = 86400000;

/** Splits rule text into its parts, in order, keeping each part's text; null when it is no rule. */
function partsOf(rule) {
  if (typeof rule !== 'string') return null;
  const parts = [];
  for (const text of rule.split(';')) {
    if (text.trim() === '') continue;
    const match = /^\s*([A-Za-z][A-Za-z0-9-]*)=(.*?)\s*$/.exec(text);
    if (!match || match[2] === '') return null;
    parts.push({ name: match[1].toUpperCase(), value: match[2].toUpperCase() });
  }
  return parts;
}

const wholeNumber = (text) => (/^[+-]?\d{1,9}$/.test(text) ? Number(text) : null);

/** A list of whole numbers, each within [low, high] and not 0; null when any is not. */
function numberList(text, low, high) {
  const values = text.split(',').map(wholeNumber);
  return values.every((v) => v !== null && v !== 0 && v >= low && v <= high) ? values : null;
}

/** UNTIL's date as a day number: YYYYMMDD, optionally followed by a time; null when not a real date. */
function untilDayOf(text) {
  const match = /^(\d{4})(\d{2})(\d{2})(T\d{6}Z?)?$/.exec(text);
  if (!match) return null;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const date = new Date(0);
  date.setUTCFullYear(year, month - 1, day); // years below 100 as written, not as 19xx
  if (date.getUTCMonth() !== month - 1 || date.getUTCDate() !== day) return null;
  return Math.round(date.getTime() / MS_PER_DAY);
}

/** BYDAY's entries: "MO", "2MO", "-1FR"; null when any is not one. */
function byDayOf(text) {
  const entries = [];
  for (const item of text.split(',')) {
    const match = /^([+-]?\d{1,2})?(MO|TU|WE|TH|FR|SA|SU)$/.exec(item);
    if (!match) return null;
    const n = match[1] === undefined ? 0 : Number(match[1]);
    if (match[1] !== undefined && (n === 0 || Math.abs(n) > 53)) return null;
    entries.push({ n, weekday: WEEKDAY_CODES.indexOf(match[2]) });
  }
  return entries;
}

/** Whether a parsed rule's parts are a combination the repeat dialog makes and shows again. */
function isOffered(rule, names) {
  const allowed = ['FREQ', 'INTERVAL', 'COUNT', 'UNTIL', 'BYDAY', 'BYMONTHDAY', 'BYMONTH', 'WKST'];
  if (!FREQS.includes(rule.freq) || names.some((n) => !allowed.includes(n))) return false;
  if (new Set(names).size !== names.length) return false;
  if (rule.interval > MAX_INTERVAL) return false;
  if (rule.count !== null && (rule.count < 1 || rule.count > MAX_COUNT)) return false;
  if (rule.count !== null && rule.untilDay !== null) return false;
  const { byDay, byMonthDay, byMonth } = rule;
  switch (rule.freq) {
    case 'DAILY':
      return byDay.length === 0 && byMonthDay.length === 0 && byMonth.length === 0;
    case 'WEEKLY':
      return byDay.every((d) => d.n === 0) && new Set(byDay.map((d) => d.weekday)).size === byDay.length &&
        byMonthDay.length === 0 && byMonth.length === 0;
    case 'MONTHLY': {
      if (byMonth.length > 0 || byDay.length + byMonthDay.length > 1) return false;
      if (byMonthDay.length === 1) return byMonthDay[0] === -1 || byMonthDay[0] > 0;
      return byDay.length === 0 || (byDay[0].n >= 1 && byDay[0].n <= 5) || byDay[0].n === -1;
    }
    default: // YEARLY: a month and a day of it, or both left to the start
      return byDay.length === 0 && byMonth.length === byMonthDay.length && byMonth.length <= 1 &&
        (byMonthDay.length === 0 || byMonthDay[0] > 0);
  }
}

/**
 * Reads a rule. Parts may come in any order and in any case; parts the dialog does not offer
 * (BYSETPOS, BYHOUR, X- parts, WKST other than MO ...) are read past and make `offered` false.
 * @param {string|null|undefined} rule an RRULE value, without "RRULE:"
 * @returns {ParsedRule|null} null when the text is not a rule at all (no FREQ, a part that is
 *   not NAME=VALUE, or a malformed value of a part read here)
 */
export function parseRule(rule) {
  const parts = partsOf(rule);
  if (!parts) return null;
  /** @type {ParsedRule} */
  const parsed = {
    freq: '', interval: 1, count: null, untilDay: null, byDay: [], byMonthDay: [], byMonth: [], offered: false,
  };
  let otherWeekStart = false;
  for (const { name, value } of parts) {
    switch (name) {
      case 'FREQ':
        parsed.freq = value;
        break;
      case 'INTERVAL':
        parsed.interval = wholeNumber(value);
        if (parsed.interval === null || parsed.interval < 1) return null;
        break;
      case 'COUNT':
        parsed.count = wholeNumber(value);
        if (parsed.count === null || parsed.count < 0) return null;
        break;
      case 'UNTIL':
        parsed.untilDay = untilDayOf(value);
        if (parsed.untilDay === null) return null;
        break;
      case 'BYDAY':
        parsed.byDay = byDayOf(value);
        if (!parsed.byDay) return null;
        break;
      case 'BYMONTHDAY':
        parsed.byMonthDay = numberList(value, -31, 31);
        if (!parsed.byMonthDay) return null;
        break;
      case 'BYMONTH':
        parsed.byMonth = numberList(value, 1, 12);
        if (!parsed.byMonth) return null;
        break;
      case 'WKST':
        otherWeekStart = value !== 'MO';
        break;
      default:
    }
  }
  if (!/^[A-Z]+$/.test(parsed.freq)) return null;
  parsed.offered = !otherWeekStart && isOffered(parsed, parts.map((p) => p.name));
  return parsed;
}

/** The weekdays a weekly rule repeats on, Monday first; its start's when it names none. */
const weekdaysOf = (rule, day) => (rule.byDay.length > 0 ? rule.byDay.map((d) => d.weekday).sort((a, b) => a - b)
  : [weekdayOfDay(day)]);

/** "周一、三" */
const weekdaysWords = (weekdays) => `周${weekdays.map((w) => WEEKDAY_SHORT[w]).join('、')}`;

/** A day of the month in words: "15日", "最后一天", "第二个周一", "最后一个周五". */
function monthlyWords(monthly) {
  if ('monthDay' in monthly) return monthly.monthDay === -1 ? '最后一天' : `${monthly.monthDay}日`;
  return `${ORDINALS[monthly.n]}${weekdaysWords([monthly.weekday])}`;
}

/** The day of the month of `day`, and its weekday counted from the month's start. */
function monthPlaceOf(day) {
  const date = dateOfDay(day);
  return { monthDay: date.getDate(), n: Math.ceil(date.getDate() / 7), weekday: weekdayOfDay(day), month: date.getMonth() + 1 };
}

/** A monthly rule's day: the one it names, else its start's date. */
function monthlyOf(rule, day) {
  if (rule.byMonthDay.length === 1) return { monthDay: rule.byMonthDay[0] };
  if (rule.byDay.length === 1) return { n: rule.byDay[0].n, weekday: rule.byDay[0].weekday };
  return { monthDay: monthPlaceOf(day).monthDay };
}

/** A yearly rule's month and day: the ones it names, else its start's. */
function yearlyOf(rule, day) {
  if (rule.byMonth.length === 1) return { month: rule.byMonth[0], monthDay: rule.byMonthDay[0] };
  const { month, monthDay } = monthPlaceOf(day);
  return { month, monthDay };
}

/** "2027年1月31日" */
function dayWords(day) {
  const date = dateOfDay(day);
  return `${date.getFullYear()}年${date.getMonth() + 1}月${date.getDate()}日`;
}

/** The end in words, to append: "，共5次", "，到2027年1月31日", or nothing. */
function endWords(rule) {
  if (rule.count !== null) return `，共${rule.count}次`;
  if (rule.untilDay !== null) return `，到${dayWords(rule.untilDay)}`;
  return '';
}

/** How often, in words: "每天", "每3天", "工作日", "每2周的周一、三", "每月15日", "每2年的12月17日". */
function patternWords(rule, day) {
  const every = (unit, plain) => (rule.interval === 1 ? plain : `每${rule.interval}${unit}`);
  switch (rule.freq) {
    case 'DAILY':
      return every('天', '每天');
    case 'WEEKLY': {
      const weekdays = weekdaysOf(rule, day);
      if (rule.interval === 1 && weekdays.join() === WORKDAYS.join()) return '工作日';
      return rule.interval === 1 ? `每${weekdaysWords(weekdays)}` : `每${rule.interval}周的${weekdaysWords(weekdays)}`;
    }
    case 'MONTHLY': {
      const words = monthlyWords(monthlyOf(rule, day));
      return rule.interval === 1 ? `每月${words}` : `每${rule.interval}个月的${words}`;
    }
    default: {
      const { month, monthDay } = yearlyOf(rule, day);
      return rule.interval === 1 ? `每年${month}月${monthDay}日` : `每${rule.interval}年的${month}月${monthDay}日`;
    }
  }
}

/**
 * A rule in words, for a tooltip and an accessible name: "每周一、三，共5次". Parts a rule leaves
 * to its start are read from `day`. A rule the dialog does not offer is "自定义", with its end
 * when that can be read.
 * @param {string} rule @param {number} day the task's occurrence day
 * @returns {string}
 */
export function ruleWords(rule, day) {
  const parsed = parseRule(rule);
  if (!parsed) return '自定义';
  return (parsed.offered ? patternWords(parsed, day) : '自定义') + endWords(parsed);
}

/**
 * The same rule with COUNT set to `count`, or without COUNT when `count` is null. Every other
 * part keeps its text and its place; a new COUNT goes at the end.
 * @param {string} rule @param {number|null} count
 * @returns {string}
 */
export function withCount(rule, count) {
  const parts = rule.split(';');
  const at = parts.findIndex((p) => /^\s*COUNT\s*=/i.test(p));
  if (count === null) {
    if (at >= 0) parts.splice(at, 1);
  } else if (at >= 0) {
    parts[at] = `COUNT=${count}`;
  } else {
    // After the last part written, before any empty one a trailing ";" leaves.
    let last = parts.length;
    while (last > 0 && parts[last - 1].trim() === '') last--;
    parts.splice(last, 0, `COUNT=${count}`);
  }
  return parts.join(';');
}

/** YYYY-MM-DD of a day number. */
function isoDate(day) {
  const date = dateOfDay(day);
  return `${String(date.getFullYear()).padStart(4, '0')}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

/**
 * The dialog's choice for a task on `day` with no rule: 不重复, every kind's settings taken
 * from the day (its weekday, its day of the month, its month and day).
 * @param {number} day @returns {RepeatChoice}
 */
export function defaultChoice(day) {
  const { month, monthDay } = monthPlaceOf(day);
  return {
    kind: 'none', interval: 1, weekdays: [weekdayOfDay(day)], monthly: { monthDay }, yearly: { month, monthDay },
    end: 'never', until: isoDate(day), count: 1,
  };
}

/**
 * The dialog's choice for a rule: 不重复 for no rule; null when the rule is one the dialog does
 * not offer (or no rule at all).
 * @param {string|null|undefined} rule @param {number} day the task's occurrence day
 * @returns {RepeatChoice|null}
 */
export function choiceOf(rule, day) {
  const choice = defaultChoice(day);
  if (rule === null || rule === undefined || rule === '') return choice;
  const parsed = parseRule(rule);
  if (!parsed?.offered) return null;
  choice.interval = parsed.interval;
  if (parsed.count !== null) Object.assign(choice, { end: 'count', count: parsed.count });
  if (parsed.untilDay !== null) Object.assign(choice, { end: 'until', until: isoDate(parsed.untilDay) });
  switch (parsed.freq) {
    case 'DAILY':
      choice.kind = 'daily';
      break;
    case 'WEEKLY':
      choice.weekdays = weekdaysOf(parsed, day);
      choice.kind = parsed.interval === 1 && choice.weekdays.join() === WORKDAYS.join() ? 'workdays' : 'weekly';
      break;
    case 'MONTHLY':
      choice.kind = 'monthly';
      choice.monthly = monthlyOf(parsed, day);
      break;
    default:
      choice.kind = 'yearly';
      choice.yearly = yearlyOf(parsed, day);
  }
  return choice;
}

/**
 * What the task's day allows as a monthly choice: its date; its weekday counted from the
 * month's start; counted from the end when the day is in the month's last seven days; and the
 * month's last day when it is that.
 * @param {number} day @returns {RepeatChoice['monthly'][]}
 */
export function monthlyOptions(day) {
  const { monthDay, n, weekday } = monthPlaceOf(day);
  const last = lastDayOfMonth(dateOfDay(day));
  const options = [{ monthDay }, { n, weekday }];
  if (last - day < 7) options.push({ n: -1, weekday });
  if (last === day) options.push({ monthDay: -1 });
  return options;
}

/** The words of a monthly choice, as the dialog lists them: "每月第三个周四". */
export const monthlyChoiceWords = (monthly) => `每月${monthlyWords(monthly)}`;

/** A whole number typed into a field, within [low, high]; null otherwise. */
function typedNumber(value, low, high) {
  const text = String(value).trim();
  if (!/^\d{1,4}$/.test(text)) return null;
  const n = Number(text);
  return n >= low && n <= high ? n : null;
}

/** A date typed as YYYY-MM-DD, as a day number; null when it is not one. */
function typedDay(text) {
  const match = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(String(text).trim());
  return match ? untilDayOf(`${match[1]}${match[2].padStart(2, '0')}${match[3].padStart(2, '0')}`) : null;
}

/**
 * The rule a choice makes. Its day parts are always written out (WEEKLY with BYDAY, MONTHLY
 * with BYMONTHDAY or BYDAY, YEARLY with BYMONTH and BYMONTHDAY), so that the task moved to
 * another day keeps its pattern; INTERVAL only above 1; UNTIL as a date.
 * @param {RepeatChoice} choice @param {number} day the task's occurrence day
 * @returns {{rule: string|null} | {error: string}} rule null for 不重复
 */
export function ruleOf(choice, day) {
  if (choice.kind === 'none') return { rule: null };
  const parts = [];
  if (choice.kind === 'workdays') {
    parts.push('FREQ=WEEKLY', `BYDAY=${WORKDAYS.map((w) => WEEKDAY_CODES[w]).join(',')}`);
  } else {
    const interval = typedNumber(choice.interval, 1, MAX_INTERVAL);
    if (interval === null) return { error: `间隔要是 1 到 ${MAX_INTERVAL} 之间的整数` };
    const freq = { daily: 'DAILY', weekly: 'WEEKLY', monthly: 'MONTHLY', yearly: 'YEARLY' }[choice.kind];
    parts.push(`FREQ=${freq}`);
    if (interval > 1) parts.push(`INTERVAL=${interval}`);
    if (choice.kind === 'weekly') {
      if (choice.weekdays.length === 0) return { error: '请至少选一天' };
      const weekdays = [...new Set(choice.weekdays)].sort((a, b) => a - b);
      parts.push(`BYDAY=${weekdays.map((w) => WEEKDAY_CODES[w]).join(',')}`);
    } else if (choice.kind === 'monthly') {
      const { monthly } = choice;
      parts.push('monthDay' in monthly ? `BYMONTHDAY=${monthly.monthDay}` : `BYDAY=${monthly.n}${WEEKDAY_CODES[monthly.weekday]}`);
    } else if (choice.kind === 'yearly') {
      parts.push(`BYMONTH=${choice.yearly.month}`, `BYMONTHDAY=${choice.yearly.monthDay}`);
    }
  }
  if (choice.end === 'count') {
    const count = typedNumber(choice.count, 1, MAX_COUNT);
    if (count === null) return { error: `次数要是 1 到 ${MAX_COUNT} 之间的整数` };
    parts.push(`COUNT=${count}`);
  } else if (choice.end === 'until') {
    const until = typedDay(choice.until);
    if (until === null) return { error: '结束日期要写成 2027-01-31 这样' };
    if (until < day) return { error: '结束日期不能早于任务的日期' };
    const date = dateOfDay(until);
    parts.push(`UNTIL=${String(date.getFullYear()).padStart(4, '0')}${pad2(date.getMonth() + 1)}${pad2(date.getDate())}`);
  }
  return { rule: parts.join(';') };
}
