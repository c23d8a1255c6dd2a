// A recurring task as a series: the day of its current occurrence, the step to its next one,
// and its coming occurrences in a range of days. The days come from the host (recurrence_days);
// COUNT counts the occurrences left, the current one included.
import { dayNumberOf, localDate } from './calendar.js';
import { recurrenceDays } from './host.js';
import { occurrenceDay, parseRule, withCount } from './repeat.js';

/** @typedef {import('./types.js').Task} Task */

/** The last day a task may have: 3000-12-31. */
export const LAST_TASK_DAY = dayNumberOf(localDate(3000, 11, 31));

/** The most days the host lists in one answer. */
const MAX_DAYS = 1000;

/**
 * A series once its occurrence on `day` is done (completed or skipped): the next occurrence,
 * the first strictly after `after`, and its rule with COUNT down by one.
 * @param {string} rule @param {number} day @param {number} after the later of `day` and today
 * @returns {Promise<{next: number|null, rule: string}>} next null: the series has ended
 */
export async function stepSeries(rule, day, after) {
  const count = parseRule(rule)?.count ?? null;
  if (count !== null && count <= 1) return { next: null, rule };
  const { days } = await recurrenceDays({
    rule: count === null ? rule : withCount(rule, null), start: day, from: after + 1, to: LAST_TASK_DAY, limit: 1,
  });
  return { next: days[0] ?? null, rule: count === null ? rule : withCount(rule, count - 1) };
}

/**
 * The coming occurrences of open series in [first, last]: those after each one's current
 * occurrence and after today (the current one is the task itself).
 * @param {Task[]} series open series with a day
 * @param {number} first @param {number} last @param {number} todayDay
 * @returns {Promise<Map<number, Task[]>>} by day, each day's series in the order given
 */
export async function comingOccurrences(series, first, last, todayDay) {
  const answers = await Promise.all(series.map(async (task) => {
    const day = occurrenceDay(task);
    const count = parseRule(task.rule)?.count ?? null;
    const after = Math.max(day, todayDay);
    // With a COUNT the occurrences left are counted from the next one on; without, the range
    // alone bounds them.
    const from = count === null ? Math.max(first, after + 1) : after + 1;
    const limit = count === null ? Math.min(MAX_DAYS, last - from + 1) : Math.min(MAX_DAYS, count - 1);
    if (limit <= 0 || from > last) return [];
    const rule = count === null ? task.rule : withCount(task.rule, null);
    try {
      const { days } = await recurrenceDays({ rule, start: day, from, to: last, limit });
      return days.filter((d) => d >= first);
    } catch (err) {
      console.error('cannot list the days of a recurring task', task.id, err);
      return [];
    }
  }));
  /** @type {Map<number, Task[]>} */
  const byDay = new Map();
  series.forEach((task, i) => {
    for (const d of answers[i]) {
      if (!byDay.has(d)) byDay.set(d, []);
      byDay.get(d).push(task);
    }
  });
  return byDay;
}
