// What Enter in the new-task row does with the chips (quick_add_view.js): the task added with
// their day, time and repeat as one undoable step; and the header menu's switch for reading
// them ("识别日期和时间"), kept in the settings row `quick_add` as 'on' or 'off'.
import { undoLast } from './actions.js';
import { dateOfDay, today, weekdayOfDay } from './calendar.js';
import { monthDayLabel } from './format.js';
import { recordStep } from './history.js';
import { forgetDroppedWords, quickAddOn, readRow, setQuickAddOn } from './quick_add_view.js';
import { WEEKDAY_LONG } from './state.js';
import { addTask, getSetting, newTaskId, setSetting } from './store.js';
import { hideToast, showToast } from './toast.js';

const SETTING = 'quick_add';

/** Reads the switch from the settings row (on unless it says 'off'); called once at start-up. */
export async function loadQuickAddSetting() {
  setQuickAddOn((await getSetting(SETTING)) !== 'off');
}

/** Turns the reading on or off and stores it. */
export async function toggleQuickAdd() {
  const on = !quickAddOn();
  await setSetting(SETTING, on ? 'on' : 'off');
  setQuickAddOn(on);
}

/**
 * Adds the typed task as the chips say: their day (else the current tab's day; a time on 待定
 * puts the task on today, as a task without a day has no time), time and repeat, no reminder,
 * as one undoable step; a task that went to a day other than the tab's is said in a toast.
 * Without chips, or with nothing left for a title, the text as typed
 * goes to the tab's day, as it always did.
 * @param {string} text @param {number|null} tabDay
 * @returns {Promise<string|null>} the new task's id, or null when nothing was added
 */
export async function addTypedTask(text, tabDay) {
  const read = readRow(text);
  forgetDroppedWords();
  if (read.parts.length === 0 || read.title === '') return addTask(text, tabDay);
  const day = read.day ?? tabDay ?? today();
  const id = newTaskId();
  await recordStep(`添加「${read.title}」`, [id], () => addTask(read.title, day, { id, time: read.time, rule: read.rule }));
  if (day === tabDay) {
    hideToast(); // a toast offering to undo an earlier step would now undo this one
  } else {
    // The task went to a day this list does not show: say where, and offer to take it back.
    const where = `${monthDayLabel(dateOfDay(day))} ${WEEKDAY_LONG[weekdayOfDay(day)]}`;
    showToast(`已添加「${read.title}」到${where}`, { label: '撤销', run: () => undoLast() });
  }
  return id;
}
