// Calendar arithmetic on day numbers: days since 1970-01-01, taken from a date's local year,
// month and day as if they were a UTC date. A day number names a date, not an instant, so
// nothing here divides the milliseconds of a local time.

const MS_PER_DAY = 86400000;

/**
 * The local calendar date (at its first local moment) for a year, month (0-11) and day.
 * Years below 100 are taken as written, not as 19xx.
 */
export function localDate(year, month, day) {
  const date = new Date(2000, 0, 1);
  date.setFullYear(year, month, day);
  date.setHours(0, 0, 0, 0);
  return date;
}

/** @param {Date} date @returns {number} the day number of the date's local calendar day */
export function dayNumberOf(date) {
  const utc = new Date(0);
  utc.setUTCFullYear(date.getFullYear(), date.getMonth(), date.getDate());
  return Math.round(utc.getTime() / MS_PER_DAY);
}

/** @param {number} day @returns {Date} the local date with that day number */
export function dateOfDay(day) {
  const utc = new Date(day * MS_PER_DAY);
  return localDate(utc.getUTCFullYear(), utc.getUTCMonth(), utc.getUTCDate());
}

/** Today's day number, from the system clock now. */
export function today() {
  return dayNumberOf(new Date());
}

/** @param {Date} date @returns {Date} the first day of that date's month */
export function firstOfMonth(date) {
  return localDate(date.getFullYear(), date.getMonth(), 1);
}

/** @param {Date} date @returns {number} 0 for Monday ... 6 for Sunday */
export function weekdayIndex(date) {
  return (date.getDay() + 6) % 7;
}

/** The weekday index of a day number (1970-01-01 was a Thursday). */
export function weekdayOfDay(day) {
  return (((day + 3) % 7) + 7) % 7;
}

/** @param {Date} date @returns {Date} the Monday on or before the date */
export function weekStart(date) {
  return dateOfDay(dayNumberOf(date) - weekdayIndex(date));
}

/** @param {Date} date @returns {Date} the Sunday after weekStart */
export function weekEnd(date) {
  return dateOfDay(dayNumberOf(date) - weekdayIndex(date) + 6);
}

/** @param {Date} date @returns {number} the ISO 8601 week number, 1 to 53 */
export function isoWeekNumber(date) {
  const day = dayNumberOf(date);
  const thursday = day + 3 - weekdayIndex(date);
  const jan1 = dayNumberOf(localDate(dateOfDay(thursday).getFullYear(), 0, 1));
  return Math.ceil((thursday - jan1 + 1) / 7);
}

/** @param {Date} date @returns {Date} the month `delta` months on, at its first day */
export function addMonths(date, delta) {
  return localDate(date.getFullYear(), date.getMonth() + delta, 1);
}

/** @param {Date} month any date of the month @returns {number} the day number of its last day */
export function lastDayOfMonth(month) {
  return dayNumberOf(localDate(month.getFullYear(), month.getMonth() + 1, 0));
}

/**
 * The month grid: 42 consecutive day numbers, six Monday-to-Sunday rows from the Monday on or
 * before the month's first day.
 * @param {Date} month any date of the month
 * @returns {number[]}
 */
export function monthGrid(month) {
  const first = dayNumberOf(weekStart(firstOfMonth(month)));
  return Array.from({ length: 42 }, (_, i) => first + i);
}

/**
 * How many days a task has been carried forward: 0 when it has no day or no planned day.
 * @param {import('./types.js').Task} task
 */
export function carryOverDays(task) {
  if (task.date === null || task.originalDate === null || task.originalDate === undefined) return 0;
  return Math.max(0, task.date - task.originalDate);
}

/** @param {number} days a positive whole number @returns {string} the carry-over tag */
export function carryOverLabel(days) {
  if (days === 1) return '昨天';
  if (days === 2) return '前天';
  return `${days}天前`;
}

/**
 * @param {import('./types.js').CountRow[]} rows
 * @returns {Map<number, number>} day number to count
 */
export function densityMap(rows) {
  return new Map(rows.map((row) => [row.date, row.count]));
}
