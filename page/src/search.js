// What the search shows, worked out from its hits alone: the groups by day in the panel's own
// words, and where the query sits in a text. Pure: no DOM, no store, no host.
import { dateOfDay, weekdayOfDay } from './calendar.js';
import { monthDayLabel } from './format.js';
import { WEEKDAY_LONG } from './state.js';

/** @typedef {import('./store.js').SearchHit} SearchHit */

/**
 * A day as the search's group heading says it: 今天, 明天, 12月30日 周一 (with the year when it
 * is not this year's), 待定 for the undecided list.
 * @param {number|null} day @param {number} todayDay
 */
export function searchDayLabel(day, todayDay) {
  if (day === null) return '待定';
  if (day === todayDay) return '今天';
  if (day === todayDay + 1) return '明天';
  const date = dateOfDay(day);
  const year = date.getFullYear() === dateOfDay(todayDay).getFullYear() ? '' : `${date.getFullYear()}年`;
  return `${year}${monthDayLabel(date)} ${WEEKDAY_LONG[weekdayOfDay(day)]}`;
}

/**
 * The hits in groups of one day each, in the order they came (open tasks first, then done
 * ones): done tasks are grouped apart, under "已完成 · " and their day.
 * @param {SearchHit[]} hits @param {number} todayDay
 * @returns {{label: string, hits: SearchHit[]}[]}
 */
export function groupHits(hits, todayDay) {
  const groups = [];
  let key = null;
  for (const hit of hits) {
    const here = `${hit.task.completed ? 'done' : 'open'}:${hit.task.date}`;
    if (here !== key) {
      const day = searchDayLabel(hit.task.date, todayDay);
      groups.push({ label: hit.task.completed ? `已完成 · ${day}` : day, hits: [] });
      key = here;
    }
    groups.at(-1).hits.push(hit);
  }
  return groups;
}

/** Latin capitals folded as the store's LIKE folds them, and nothing else: lengths stay the same. */
const foldAscii = (text) => text.replace(/[A-Z]/g, (c) => c.toLowerCase());

/**
 * `text` cut around the first place the query occurs, as the store matches it.
 * @param {string} text @param {string} query
 * @returns {[string, string, string] | null} before, the match, after; null when it is not there
 */
export function findMatch(text, query) {
  const wanted = query.trim();
  if (wanted === '') return null;
  const at = foldAscii(text).indexOf(foldAscii(wanted));
  if (at < 0) return null;
  return [text.slice(0, at), text.slice(at, at + wanted.length), text.slice(at + wanted.length)];
}

/**
 * A short piece of a longer text around the match (notes): a few characters before it, an
 * ellipsis where text was left out.
 * @param {[string, string, string]} match @param {number} [around]
 * @returns {[string, string, string]}
 */
export function excerpt([before, hit, after], around = 12) {
  const head = [...before];
  const tail = [...after];
  const start = head.length > around ? `…${head.slice(-around).join('')}` : before;
  const end = tail.length > around * 2 ? `${tail.slice(0, around * 2).join('')}…` : after;
  return [start.replace(/\s+/g, ' '), hit, end.replace(/\s+/g, ' ')];
}
