// The new-task row's chips: what quick_add.js read out of the text (a day, a time, a repeat),
// shown under the row as the user types, each with × to keep its words in the title instead.
// Draws and holds the row's reading only; the add step and the stored switch are
// quick_add_step.js's, so that render.js can draw the chips without reaching the store.
import { dateOfDay, today, weekdayOfDay } from './calendar.js';
import { escapeHtml, monthDayLabel } from './format.js';
import { parseQuickAdd } from './quick_add.js';
import { ruleWords } from './repeat.js';
import { WEEKDAY_LONG } from './state.js';


/** Whether the row reads days and times; on unless the settings row says 'off'. */
let enabled = true;
/** Words the user dropped (× or Backspace) while typing this task: they stay in the title. */
const skipped = new Set();

export const quickAddOn = () => enabled;
/** @param {boolean} on */
export const setQuickAddOn = (on) => {
  enabled = on;
};

/** What the row's text says, with the words dropped for this task left unread. */
export function readRow(text) {
  if (!enabled || text.trim() === '') return { title: text.trim(), day: null, time: null, rule: null, parts: [] };
  return parseQuickAdd(text, today(), { skip: skipped });
}

/** "识别到：明天，15:00", or nothing. */
const summaryOf = (parts) => (parts.length === 0 ? '' : `识别到：${parts.map((p) => p.label).join('，')}`);

function chipMarkup(part, read) {
  const label = escapeHtml(part.label);
  const words = escapeHtml(part.text.trim());
  // The tooltip says what the words were read as: the date a weekday stands for, the rule in words.
  let hint = `时间：${label}`;
  if (part.kind === 'day') {
    const day = parseQuickAdd(part.text, today()).day ?? read.day; // a repeat may start later than the day read
    hint = `日期：${monthDayLabel(dateOfDay(day))} ${WEEKDAY_LONG[weekdayOfDay(day)]}`;
  }
  if (part.kind === 'repeat') hint = `重复：${escapeHtml(ruleWords(read.rule, read.day))}，从${monthDayLabel(dateOfDay(read.day))}起`;
  return `<span class="quick-chip" data-kind="${part.kind}" title="${hint}">${label}` +
    `<button type="button" class="quick-chip-x" data-quick-drop="${words}" aria-label="不识别“${words}”">×</button></span>`;
}

/**
 * The chips and their spoken summary for the row's text; empty chips when nothing was read.
 * A row drawn empty is a new task: the words dropped for the last one are forgotten.
 */
export function quickChipsMarkup(text) {
  if (text.trim() === '') skipped.clear();
  const read = readRow(text);
  return `<div class="quick-chips" data-quick-chips>${read.parts.map((p) => chipMarkup(p, read)).join('')}</div>` +
    `<span class="quick-said" aria-live="polite" data-quick-said>${escapeHtml(summaryOf(read.parts))}</span>`;
}

/**
 * Redraws the chips in place after a keystroke, so the row and its focus stay as they are and
 * the spoken summary changes only when what was read changes. A row emptied forgets the words
 * dropped, as a new task begins.
 */
export function updateQuickChips(text) {
  if (text.trim() === '') skipped.clear();
  const chips = document.querySelector('[data-quick-chips]');
  const said = document.querySelector('[data-quick-said]');
  if (!chips || !said) return;
  const read = readRow(text);
  chips.innerHTML = read.parts.map((p) => chipMarkup(p, read)).join('');
  const summary = summaryOf(read.parts);
  if (said.textContent !== summary) said.textContent = summary;
}

/** Forgets the words dropped: the task was added. */
export const forgetDroppedWords = () => skipped.clear();

/** Keeps these words in the title: the chip goes, and stays gone while the user types on. */
export function dropQuickWords(words) {
  skipped.add(words.trim().toLowerCase());
}

/**
 * Backspace with the caret at the end of the text, right after words that were read, drops
 * what they were read as instead of deleting a character. @returns {boolean} whether it did
 * @param {HTMLInputElement} input
 */
export function dropPartBeforeCaret(input) {
  const { value, selectionStart, selectionEnd } = input;
  if (selectionStart !== selectionEnd || selectionStart !== value.length) return false;
  const last = readRow(value).parts.find((p) => p.start + p.text.trimEnd().length === value.length);
  if (!last) return false;
  dropQuickWords(last.text);
  updateQuickChips(value);
  return true;
}
