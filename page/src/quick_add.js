// Reads a day, a time of day and a repeat rule out of a new task's text, in Chinese and in
// English: "明天下午3点半 交报告", "every monday 9am standup". Pure and synchronous: it runs on
// every keystroke. The grammar is strict on purpose: a word is read only when it stands on its
// own (not inside a longer word or number), because a wrong day is worse than none.
import { dateOfDay, dayNumberOf, lastDayOfMonth, localDate, weekdayOfDay } from './calendar.js';
import { clockText } from './reminder.js';

/**
 * One piece of the text read as a day, a time or a repeat rule.
 * @typedef {object} QuickPart
 * @property {'day'|'time'|'repeat'} kind
 * @property {string} text the words as typed
 * @property {number} start @property {number} end where they stand in the text
 * @property {string} label what the chip shows: "明天", "15:00", "每周一"
 */

/**
 * @typedef {object} QuickAdd
 * @property {string} title the text without the words read
 * @property {number|null} day the task's day: the day read, or a rule's first occurrence
 * @property {number|null} time minutes after midnight
 * @property {string|null} rule an RRULE value, as the repeat dialog writes it
 * @property {QuickPart[]} parts in the order they stand in the text
 */

const WEEKDAY_CODES = ['MO', 'TU', 'WE', 'TH', 'FR', 'SA', 'SU'];
const WORKDAY_RULE = 'FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR';
/** Chinese weekday characters, 0 = Monday. */
const ZH_WEEKDAY = { 一: 0, 二: 1, 三: 2, 四: 3, 五: 4, 六: 5, 日: 6, 天: 6 };
const ZH_NUMBER = { 一: 1, 二: 2, 两: 2, 三: 3, 四: 4, 五: 5, 六: 6, 七: 7, 八: 8, 九: 9, 十: 10, 十一: 11, 十二: 12 };
const EN_WEEKDAYS = [
  ['monday', 'mon'], ['tuesday', 'tues', 'tue'], ['wednesday', 'wed'], ['thursday', 'thurs', 'thur', 'thu'],
  ['friday', 'fri'], ['saturday', 'sat'], ['sunday', 'sun'],
];
const EN_MONTHS = [
  ['january', 'jan'], ['february', 'feb'], ['march', 'mar'], ['april', 'apr'], ['may'], ['june', 'jun'],
  ['july', 'jul'], ['august', 'aug'], ['september', 'sept', 'sep'], ['october', 'oct'], ['november', 'nov'],
  ['december', 'dec'],
];

const alternation = (lists) => lists.flat().sort((a, b) => b.length - a.length).join('|');
const EN_WEEKDAY_RE = alternation(EN_WEEKDAYS);
const EN_MONTH_RE = alternation(EN_MONTHS);
const enWeekday = (word) => EN_WEEKDAYS.findIndex((names) => names.includes(word.toLowerCase()));
const enMonth = (word) => EN_MONTHS.findIndex((names) => names.includes(word.toLowerCase())) + 1;
const ZH_NUM_RE = '十[一二]|[一二两三四五六七八九十]';
const zhOrDigits = (text) => (/^\d+$/.test(text) ? Number(text) : ZH_NUMBER[text] ?? null);

/** The day number of a date, or null when the date does not exist (2月30日). */
function dayOf(year, month, monthDay) {
  if (month < 1 || month > 12 || monthDay < 1 || monthDay > 31) return null;
  const date = localDate(year, month - 1, monthDay);
  return date.getMonth() === month - 1 && date.getDate() === monthDay ? dayNumberOf(date) : null;
}

/** The next date with this month and day on or after `today`; within four years for 2月29日. */
function nextMonthDay(today, month, monthDay) {
  const year = dateOfDay(today).getFullYear();
  for (let y = year; y <= year + 4; y++) {
    const day = dayOf(y, month, monthDay);
    if (day !== null && day >= today) return day;
  }
  return null;
}

/** The next day on or after `from` with that weekday (0 = Monday). */
const nextWeekday = (from, weekday) => from + ((weekday - weekdayOfDay(from) + 7) % 7);
/** That weekday in the week (Monday first) `weeks` weeks after the week of `from`. */
const weekdayOfWeek = (from, weeks, weekday) => from - weekdayOfDay(from) + 7 * weeks + weekday;

/** A clock time from an hour, minutes and a period word; null when it is no time. */
function clock(hour, minute, period) {
  if (!Number.isInteger(hour) || minute < 0 || minute > 59) return null;
  let h = hour;
  switch (period) {
    case undefined: case '':
      if (h > 23) return null;
      break;
    case 'am': case '上午': case '早上': case '早晨': case '凌晨':
      if (h < 1 || h > 12) return null;
      if (h === 12) h = period === 'am' ? 0 : 12;
      break;
    case 'pm': case '下午': case '晚上': case '傍晚':
      if (h < 1 || h > 12) return null;
      if (h < 12) h += 12;
      else if (period !== 'pm') return null; // 晚上12点 is the next day's midnight: too ambiguous
      break;
    case '中午':
      if (h === 12 || h === 1 || h === 2) h = h === 12 ? 12 : h + 12;
      else return null;
      break;
    default:
      return null;
  }
  return h * 60 + minute;
}

// --- The grammar ----------------------------------------------------------------------------
// Each rule is a sticky regular expression tried at a position, with what may not stand just
// before and just after it, and a reader that turns the match into a part's value (or null
// when the words are no date after all: 2月30日, 25:00).

const LATIN_BEFORE = /[A-Za-z0-9_@./#'-]$/;
const LATIN_AFTER = /^(?:[A-Za-z0-9_]|[.@'/-][A-Za-z0-9])/;
const DIGIT_BEFORE = /[0-9A-Za-z.,/:：\-+#]$/;
const DIGIT_AFTER = /^(?:[0-9]|[.,/:：\-][0-9]|%)/;
/** After a clock time: no range (10:30-11:00), no longer number. */
const TIME_AFTER = /^(?:[0-9]|[.,/:：][0-9]|\s*[-~～到至]\s*[0-9])/;
/** Before a weekday word: 上周一 (a past week), 两周一次, 一周一练 are no day. */
const ZH_WEEK_BEFORE = /[上下这本每0-9一二三四五六七八九十两几个]$/;
/** After a weekday word: 周一一, 周一次, 周日报 keep their meaning. */
const ZH_WEEK_AFTER = /^[一二三四五六七日天末次报0-9]/;
/** After 号: 5号楼, 3号线 are places, not days. */
const HAO_AFTER = /^[楼线房床机位门院厅车]/;
/** After 1/2: 1/2折, 1/2杯 are amounts; after 5号: places. */
const PLACE_OR_AMOUNT_AFTER = /^[楼线房床机位门院厅车折杯斤个克份块勺碗瓶升倍]/;

/**
 * @typedef {object} Rule
 * @property {'day'|'time'|'repeat'} kind
 * @property {RegExp} re sticky
 * @property {RegExp} [before] @property {RegExp} [after] extra checks
 * @property {(m: RegExpExecArray, today: number) => any} read the value, or null
 * @property {(m: RegExpExecArray) => string} [label]
 */

/** 这周X (weeks 0) or 下周X (weeks 1): the weekday of that week, Monday first. */
const zhWeekdayRead = (weeks) => (m, today) => {
  const day = weekdayOfWeek(today, weeks, ZH_WEEKDAY[m.groups.w]);
  return day >= today ? { day } : null; // 这周一 said on a Thursday is past: no day
};

const zhClock = (m) => {
  const hour = zhOrDigits(m.groups.h);
  if (hour === null) return null;
  const half = m.groups.half;
  let minute = 0;
  if (half === '半') minute = 30;
  else if (half === '一刻') minute = 15;
  else if (half === '三刻') minute = 45;
  else if (m.groups.min !== undefined) minute = Number(m.groups.min);
  const time = clock(hour, minute, m.groups.p);
  return time === null ? null : { time };
};

/** @type {Rule[]} */
const RULES = [
  // Repeats, tried before days so that 每周一 is one rule, not a day. English needs "every":
  // "weekly report" and "daily standup" are titles, as 周报 is.
  { kind: 'repeat', re: /(?:每天|每日)/y, read: () => ({ rule: 'FREQ=DAILY' }) },
  { kind: 'repeat', re: /(?:每个)?工作日/y, before: /[非]$/, after: /^[志报程]/, read: () => ({ rule: WORKDAY_RULE }) },
  {
    kind: 'repeat',
    re: /每(?:个)?(?:周|星期|礼拜)(?<days>[一二三四五六日](?:[、，,和及]?(?:周|星期)?[一二三四五六日])*)?/y,
    after: /^[末次天0-9]/, // 每周三天 is three days a week, 每周末 the weekends
    read: (m) => ({ weekdays: m.groups.days ? [...m.groups.days].filter((c) => c in ZH_WEEKDAY).map((c) => ZH_WEEKDAY[c]) : [] }),
  },
  {
    kind: 'repeat', re: /每(?:个)?月(?:(?<d>\d{1,2})(?:号|日)|(?<last>最后一天))?/y, after: /^[初底末0-9]/,
    read: (m) => {
      if (m.groups.last) return { monthDay: -1 };
      if (m.groups.d === undefined) return { monthDay: null };
      const d = Number(m.groups.d);
      return d >= 1 && d <= 31 ? { monthDay: d } : null;
    },
  },
  {
    kind: 'repeat', re: /每年(?:(?<mo>\d{1,2})月(?<d>\d{1,2})(?:号|日))?/y, after: /^[初底末0-9]/,
    read: (m) => {
      if (m.groups.mo === undefined) return { yearly: null };
      const [month, monthDay] = [Number(m.groups.mo), Number(m.groups.d)];
      return dayOf(2024, month, monthDay) === null ? null : { yearly: { month, monthDay } }; // 2024: a leap year
    },
  },
  { kind: 'repeat', re: /every\s+day/iy, read: () => ({ rule: 'FREQ=DAILY' }) },
  { kind: 'repeat', re: /(?:every\s+weekday|weekdays)/iy, read: () => ({ rule: WORKDAY_RULE }) },
  {
    kind: 'repeat',
    re: new RegExp(`every\\s+(?<days>(?:${EN_WEEKDAY_RE})(?:\\s*(?:,|and|&)\\s*(?:${EN_WEEKDAY_RE}))*)|every\\s+week`, 'iy'),
    read: (m) => ({ weekdays: m.groups.days ? m.groups.days.split(/\s*(?:,|and|&)\s*/i).map(enWeekday) : [] }),
  },
  {
    kind: 'repeat',
    re: /every\s+month(?:\s+on\s+the\s+(?:(?<d>\d{1,2})(?:st|nd|rd|th)|(?<last>last\s+day)))?/iy,
    read: (m) => {
      if (m.groups.last) return { monthDay: -1 };
      if (m.groups.d === undefined) return { monthDay: null };
      const d = Number(m.groups.d);
      return d >= 1 && d <= 31 ? { monthDay: d } : null;
    },
  },
  { kind: 'repeat', re: /every\s+year/iy, read: () => ({ yearly: null }) },

  // Days.
  { kind: 'day', re: /今天/y, read: (m, today) => ({ day: today }) },
  { kind: 'day', re: /明天/y, read: (m, today) => ({ day: today + 1 }) },
  { kind: 'day', re: /大后天/y, read: (m, today) => ({ day: today + 3 }) },
  { kind: 'day', re: /后天/y, before: /[前大]$/, read: (m, today) => ({ day: today + 2 }) },
  {
    kind: 'day', re: /(?:下个?|下一个?)(?:周|星期|礼拜)(?<w>[一二三四五六日天])/y, after: ZH_WEEK_AFTER,
    read: zhWeekdayRead(1),
  },
  { kind: 'day', re: /(?:这个?|本)(?:周|星期|礼拜)(?<w>[一二三四五六日天])/y, after: ZH_WEEK_AFTER, read: zhWeekdayRead(0) },
  {
    kind: 'day', re: /(?:周(?<w1>[一二三四五六日])|(?:星期|礼拜)(?<w2>[一二三四五六日天]))/y,
    before: ZH_WEEK_BEFORE, after: ZH_WEEK_AFTER,
    read: (m, today) => ({ day: nextWeekday(today, ZH_WEEKDAY[m.groups.w1 ?? m.groups.w2]) }),
  },
  {
    kind: 'day', re: /(?<y>\d{4})(?:(?<s>[-/.])(?<m>\d{1,2})\k<s>(?<d>\d{1,2})|年(?<m2>\d{1,2})月(?<d2>\d{1,2})[日号])/y,
    after: HAO_AFTER,
    read: (m) => {
      const day = dayOf(Number(m.groups.y), Number(m.groups.m ?? m.groups.m2), Number(m.groups.d ?? m.groups.d2));
      return day === null ? null : { day };
    },
  },
  {
    kind: 'day', re: /(?<m>\d{1,2})(?:月(?<d>\d{1,2})[日号]|\/(?<d2>\d{1,2}))/y, after: PLACE_OR_AMOUNT_AFTER,
    read: (m, today) => {
      const day = nextMonthDay(today, Number(m.groups.m), Number(m.groups.d ?? m.groups.d2));
      return day === null ? null : { day };
    },
  },
  {
    kind: 'day', re: /下个?月(?<d>\d{1,2})[日号]/y, after: HAO_AFTER,
    read: (m, today) => {
      const date = dateOfDay(today);
      const day = dayOf(date.getMonth() === 11 ? date.getFullYear() + 1 : date.getFullYear(), (date.getMonth() + 1) % 12 + 1,
        Number(m.groups.d));
      return day === null ? null : { day };
    },
  },
  {
    kind: 'day', re: new RegExp(`(?<n>\\d{1,3}|${ZH_NUM_RE})(?:个)?(?<u>天|周|星期|礼拜)(?:之?后|以后)`, 'y'),
    read: (m, today) => {
      const n = zhOrDigits(m.groups.n);
      if (n === null || n < 1) return null;
      return { day: today + n * (m.groups.u === '天' ? 1 : 7) };
    },
  },
  { kind: 'day', re: /(?:today)/iy, read: (m, today) => ({ day: today }) },
  { kind: 'day', re: /(?:tomorrow|tmrw)/iy, read: (m, today) => ({ day: today + 1 }) },
  {
    kind: 'day', re: new RegExp(`(?<on>on\\s+)?(?<next>next\\s+|this\\s+)?(?<w>${EN_WEEKDAY_RE})`, 'iy'),
    read: (m, today) => {
      const weekday = enWeekday(m.groups.w);
      const which = m.groups.next?.trim().toLowerCase();
      // "sun" and "sat" are words too (sun cream, sat an exam): alone they are no day.
      if (/^(?:sun|sat)$/i.test(m.groups.w) && !which && !m.groups.on) return null;
      if (which === 'next') return { day: weekdayOfWeek(today, 1, weekday) };
      if (which === 'this') {
        const day = weekdayOfWeek(today, 0, weekday);
        return day >= today ? { day } : null;
      }
      return { day: nextWeekday(today, weekday) };
    },
    label: (m) => m[0].replace(/^on\s+/i, ''),
  },
  {
    kind: 'day',
    re: new RegExp(`(?:on\\s+)?(?:(?<m>${EN_MONTH_RE})\\.?\\s+(?<d>\\d{1,2})(?:st|nd|rd|th)?|(?<d2>\\d{1,2})(?:st|nd|rd|th)?\\s+(?<m2>${EN_MONTH_RE}))`, 'iy'),
    read: (m, today) => {
      const day = nextMonthDay(today, enMonth(m.groups.m ?? m.groups.m2), Number(m.groups.d ?? m.groups.d2));
      return day === null ? null : { day };
    },
    label: (m) => m[0].replace(/^on\s+/i, ''),
  },
  {
    kind: 'day', re: /in\s+(?<n>\d{1,3})\s+(?<u>days?|weeks?)/iy,
    read: (m, today) => {
      const n = Number(m.groups.n);
      return n < 1 ? null : { day: today + n * (m.groups.u.toLowerCase().startsWith('day') ? 1 : 7) };
    },
  },

  // Times.
  {
    kind: 'time',
    re: new RegExp(`(?<p>上午|早上|早晨|中午|下午|晚上|傍晚|凌晨)?(?<h>\\d{1,2}|${ZH_NUM_RE})点(?:钟)?(?:(?<half>半|一刻|三刻)|(?<min>\\d{1,2})分?)?`, 'y'),
    after: /^(?:[0-9]|[.,][0-9]|\s*[-~～到至]\s*[0-9]|[个多])/,
    read: zhClock,
  },
  {
    kind: 'time', re: /(?:at\s+)?(?<h>\d{1,2})(?::(?<min>\d{2}))?\s*(?<p>am|pm|a\.m\.|p\.m\.)/iy,
    read: (m) => {
      const time = clock(Number(m.groups.h), Number(m.groups.min ?? 0), m.groups.p.replace(/\./g, '').toLowerCase());
      return time === null ? null : { time };
    },
  },
  {
    kind: 'time', re: /(?:at\s+)?(?<h>\d{1,2})[:：](?<min>\d{2})/iy, after: TIME_AFTER,
    read: (m) => {
      const time = clock(Number(m.groups.h), Number(m.groups.min), '');
      return time === null ? null : { time };
    },
  },
];

/** Whether a match at [start, end) stands on its own in the text. */
function standsAlone(rule, text, start, end) {
  const before = text.slice(Math.max(0, start - 2), start);
  const after = text.slice(end, end + 3);
  const first = text[start];
  const last = text[end - 1];
  if (/[A-Za-z]/.test(first) && LATIN_BEFORE.test(before)) return false;
  if (/[0-9]/.test(first) && DIGIT_BEFORE.test(before)) return false;
  if (/[A-Za-z]/.test(last) && LATIN_AFTER.test(after)) return false;
  if (/[0-9]/.test(last) && DIGIT_AFTER.test(after)) return false;
  if (rule.before?.test(before)) return false;
  if (rule.after?.test(after)) return false;
  return true;
}

/** A Chinese hour without a period or minutes (3点) is read only next to a day: "3点建议" is no time. */
const bareHour = (m) => m.groups.p === undefined && m.groups.half === undefined && m.groups.min === undefined;

/** Every match in the text, left to right, the longest at each place; none overlapping. */
function scan(text, today, skip) {
  const found = [];
  let at = 0;
  while (at < text.length) {
    let best = null;
    for (const rule of RULES) {
      rule.re.lastIndex = at;
      const m = rule.re.exec(text);
      if (!m || m[0].length === 0) continue;
      const end = at + m[0].length;
      if (best && end <= best.end) continue;
      if (!standsAlone(rule, text, at, end)) continue;
      const value = rule.read(m, today);
      if (!value) continue;
      best = { rule, m, start: at, end, value };
    }
    if (best) {
      found.push(best);
      at = best.end;
    } else {
      at++;
    }
  }
  return found.filter((f) => !skip.has(f.m[0].trim().toLowerCase()));
}

/** The rule's first occurrence on or after `from`, for the simple rules read here. */
function firstOccurrence(rule, from) {
  const byDay = /BYDAY=([A-Z,]+)/.exec(rule);
  if (byDay) {
    const weekdays = byDay[1].split(',').map((c) => WEEKDAY_CODES.indexOf(c));
    return Math.min(...weekdays.map((w) => nextWeekday(from, w)));
  }
  const byMonthDay = /FREQ=MONTHLY;BYMONTHDAY=(-?\d+)/.exec(rule);
  if (byMonthDay) {
    const n = Number(byMonthDay[1]);
    const date = dateOfDay(from);
    for (let k = 0; k < 24; k++) {
      const first = localDate(date.getFullYear(), date.getMonth() + k, 1);
      const day = n === -1 ? lastDayOfMonth(first) : dayOf(first.getFullYear(), first.getMonth() + 1, n);
      if (day !== null && day >= from) return day;
    }
    return null;
  }
  const yearly = /FREQ=YEARLY;BYMONTH=(\d+);BYMONTHDAY=(\d+)/.exec(rule);
  if (yearly) return nextMonthDay(from, Number(yearly[1]), Number(yearly[2]));
  return from; // FREQ=DAILY
}

/** The rule a repeat part makes, its day parts taken from `start` where it names none. */
function ruleOfRepeat(value, start) {
  if (value.rule) return value.rule;
  if (value.weekdays) {
    const weekdays = value.weekdays.length > 0 ? [...new Set(value.weekdays)].sort((a, b) => a - b) : [weekdayOfDay(start)];
    return `FREQ=WEEKLY;BYDAY=${weekdays.map((w) => WEEKDAY_CODES[w]).join(',')}`;
  }
  if ('monthDay' in value) return `FREQ=MONTHLY;BYMONTHDAY=${value.monthDay ?? dateOfDay(start).getDate()}`;
  const date = dateOfDay(start);
  const { month, monthDay } = value.yearly ?? { month: date.getMonth() + 1, monthDay: date.getDate() };
  return `FREQ=YEARLY;BYMONTH=${month};BYMONTHDAY=${monthDay}`;
}

/** The text without the parts: each removed, the spaces around it made one, the ends trimmed. */
function titleWithout(text, parts) {
  let title = '';
  let at = 0;
  for (const part of parts) {
    title += text.slice(at, part.start);
    if (/\S$/.test(title) && /^\S/.test(text.slice(part.end)) && /[A-Za-z0-9]$/.test(title) &&
      /^[A-Za-z0-9]/.test(text.slice(part.end))) title += ' '; // "buy milk tomorrow now" keeps a space
    at = part.end;
  }
  title += text.slice(at);
  return title.replace(/\s{2,}/g, ' ').trim();
}

/**
 * Reads a new task's text. The first day, the first time and the first repeat found are read;
 * any further one stays in the title. A repeat's day is its first occurrence on or after the
 * day read (or today).
 * @param {string} text @param {number} today today's day number
 * @param {{skip?: Iterable<string>}} [options] skip: words (as typed, any case) not to read
 * @returns {QuickAdd}
 */
export function parseQuickAdd(text, today, options = {}) {
  const skip = new Set([...(options.skip ?? [])].map((s) => s.trim().toLowerCase()));
  const found = scan(text, today, skip);
  /** @type {Record<string, any>} */
  const first = {};
  for (const f of found) {
    if (f.rule.kind === 'time' && bareHour(f.m)) {
      // 3点 alone is read only right after a day: 明天3点, not 3点建议.
      const previous = found[found.indexOf(f) - 1];
      if (!previous || previous.rule.kind !== 'day' || text.slice(previous.end, f.start).trim() !== '') continue;
      if (f.value.time < 7 * 60) continue; // 明天3点: three at night or in the afternoon? neither
    }
    first[f.rule.kind] ??= f;
  }
  const chosen = Object.values(first).sort((a, b) => a.start - b.start);
  let day = first.day?.value.day ?? null;
  let rule = null;
  if (first.repeat) {
    rule = ruleOfRepeat(first.repeat.value, day ?? today);
    day = firstOccurrence(rule, day ?? today);
  }
  const time = first.time?.value.time ?? null;
  const parts = chosen.map((f) => {
    const words = f.m[0].trim();
    let label = f.rule.label ? f.rule.label(f.m) : words;
    if (f.rule.kind === 'time') label = clockText(time);
    return { kind: f.rule.kind, text: f.m[0], start: f.start, end: f.end, label };
  });
  return { title: titleWithout(text, parts), day, time, rule, parts };
}
