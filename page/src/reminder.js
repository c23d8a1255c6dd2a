// A task's time of day and reminder in the page's words, and the values the time dialog saves:
// reading a typed time, the reminder choices and their labels, and what a row says. Pure: no
// DOM, no store, no host.
import { pad2 } from './format.js';

/** The default reminder time when the settings hold none: 09:00. */
export const DEFAULT_REMINDER_TIME = 9 * 60;

/** The reminders the dialog offers for a task with a time, in minutes before it; null: none. */
export const TIMED_REMINDS = [null, 0, 5, 15, 30, 60, 1440];

/** The largest reminder a task may carry: a week before its time. */
export const MAX_REMIND = 10080;

const MINUTES_PER_DAY = 1440;

/** @param {number} minutes after midnight, 0 to 1439 @returns {string} 09:05 */
export const clockText = (minutes) => `${pad2(Math.floor(minutes / 60))}:${pad2(minutes % 60)}`;

/**
 * A time typed as H:MM or HH:MM, 24 hours (a full-width colon, as a Chinese input method types
 * it, counts as one).
 * @param {string} text
 * @returns {{minutes: number} | {error: string}}
 */
export function parseClock(text) {
  const match = /^(\d{1,2})[:：](\d{2})$/.exec(String(text).trim());
  const hours = match ? Number(match[1]) : NaN;
  const minutes = match ? Number(match[2]) : NaN;
  if (!(hours <= 23 && minutes <= 59)) return { error: '时间要写成 14:30 这样，24 小时制，从 0:00 到 23:59' };
  return { minutes: hours * 60 + minutes };
}

/** The default reminder time as the settings row holds it ("HH:MM"); 09:00 when absent or not a time. */
export function settingClock(value) {
  if (typeof value !== 'string') return DEFAULT_REMINDER_TIME;
  const parsed = parseClock(value);
  return 'minutes' in parsed ? parsed.minutes : DEFAULT_REMINDER_TIME;
}

/** A span of minutes in words: "5 分钟", "1 小时", "1 小时 30 分钟", "2 天". */
function spanWords(minutes) {
  const days = Math.floor(minutes / MINUTES_PER_DAY);
  const hours = Math.floor((minutes % MINUTES_PER_DAY) / 60);
  const rest = minutes % 60;
  return [[days, '天'], [hours, '小时'], [rest, '分钟']].filter(([n]) => n > 0).map(([n, unit]) => `${n} ${unit}`).join(' ');
}

/**
 * A reminder as the dialog lists it: "不提醒", "准时", "提前 15 分钟"; for a task without a time
 * any reminder is "当天 09:00" (the default reminder time). A value another app wrote (10
 * minutes, say) reads the same way: "提前 10 分钟".
 * @param {number|null} remind @param {boolean} timed @param {number} defaultTime minutes
 */
export function remindLabel(remind, timed, defaultTime) {
  if (remind === null) return '不提醒';
  if (!timed) return `当天 ${clockText(defaultTime)}`;
  return remind === 0 ? '准时' : `提前 ${spanWords(remind)}`;
}

/**
 * The reminders the dialog offers: for a task with a time the fixed ones, and the task's own
 * when it is another; without a time, none or on the day.
 * @param {boolean} timed @param {number|null} own the task's reminder as the dialog found it
 * @returns {Array<number|null>}
 */
export function remindChoices(timed, own) {
  if (!timed) return [null, 0];
  return own === null || TIMED_REMINDS.includes(own) ? TIMED_REMINDS : [...TIMED_REMINDS, own].sort((a, b) => (a ?? -1) - (b ?? -1));
}

/** @typedef {{date: number|null, completed: boolean, time?: number|null, remind?: number|null}} Timed */

/**
 * A task's reminder as its bell says it: "提前 15 分钟提醒", "准时提醒", "当天 09:00 提醒"; null
 * when it will not be reminded: no reminder, no day (the columns may hold values another app
 * left), or done.
 * @param {Timed} task @param {number} defaultTime minutes
 */
export function reminderWords(task, defaultTime) {
  const remind = task.remind ?? null;
  if (task.date === null || task.completed || remind === null) return null;
  const timed = (task.time ?? null) !== null;
  return timed ? `${remindLabel(remind, true, defaultTime)}提醒` : `${remindLabel(remind, false, defaultTime)} 提醒`;
}

/**
 * What a task's row says of its time and reminder, after its title: "14:30", "14:30，提前 15
 * 分钟提醒", "当天 09:00 提醒"; null when it has neither. A task without a day has neither.
 * @param {Timed} task @param {number} defaultTime minutes
 */
export function reminderPhrase(task, defaultTime) {
  if (task.date === null) return null;
  const time = task.time ?? null;
  const reminder = reminderWords(task, defaultTime);
  if (time === null) return reminder;
  return reminder === null ? clockText(time) : `${clockText(time)}，${reminder}`;
}

/** The words of a time and reminder as set, for a toast: "14:30，提前 5 分钟提醒", "全天，不提醒". */
export function settingWords(time, remind, defaultTime) {
  const when = time === null ? '全天' : clockText(time);
  if (remind === null) return `${when}，不提醒`;
  return time === null ? `当天 ${clockText(defaultTime)} 提醒` : `${when}，${remindLabel(remind, true, defaultTime)}提醒`;
}

/**
 * The time dialog's choice: whether the task has a time, the time as typed, and the reminder
 * chosen (for a task without a time, any value but null means on the day).
 * @typedef {object} TimeChoice
 * @property {boolean} timed
 * @property {string} text
 * @property {number|null} remind
 */

/**
 * The columns a choice writes, or what is wrong with it. A task without a time that is reminded
 * gets 0, except that a value it already had without a time stays as it was.
 * @param {TimeChoice} choice
 * @param {{time: number|null, remind: number|null}} initial the task's columns as the dialog found them
 * @returns {{time: number|null, remind: number|null} | {error: string}}
 */
export function savedValues(choice, initial) {
  if (!choice.timed) {
    if (choice.remind === null) return { time: null, remind: null };
    const kept = initial.time === null && initial.remind !== null;
    return { time: null, remind: kept ? initial.remind : 0 };
  }
  if (String(choice.text).trim() === '') return { error: '请填写时间，或者选「全天」' };
  const parsed = parseClock(choice.text);
  if ('error' in parsed) return parsed;
  return { time: parsed.minutes, remind: choice.remind };
}
