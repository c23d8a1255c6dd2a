// How values read as text on the page: dates and times in the page's words, user text made safe
// for markup, and a failure's message. Pure: no DOM, no store, no host.

/** @param {number} n a non-negative integer @returns {string} at least two digits */
export function pad2(n) {
  return n < 10 ? `0${n}` : String(n);
}

/** @param {Date} date @returns {string} 12月16日 */
export function monthDayLabel(date) {
  return `${date.getMonth() + 1}月${date.getDate()}日`;
}

/** @param {Date} date @returns {string} 08:30, the local time of day */
export function clockLabel(date) {
  return `${pad2(date.getHours())}:${pad2(date.getMinutes())}`;
}

/**
 * A moment as a list of backups shows it: "12月16日 08:30", with the year when it is not this
 * year's.
 * @param {number} time milliseconds since the epoch @param {Date} [now]
 */
export function dateTimeLabel(time, now = new Date()) {
  const at = new Date(time);
  const year = at.getFullYear() !== now.getFullYear() ? `${at.getFullYear()}年` : '';
  return `${year}${monthDayLabel(at)} ${clockLabel(at)}`;
}

/**
 * The one place user text becomes markup: in text and in attribute values alike.
 * @param {string} text
 */
export function escapeHtml(text) {
  return String(text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

/** The text to show for a failure: an Error's message, anything else as a string. @param {unknown} err */
export const messageOf = (err) => (err instanceof Error ? err.message : String(err));
