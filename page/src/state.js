// The page's one state record, its fixed tables, and what is read from the record alone.
import { firstOfMonth, today } from './calendar.js';
import { DEFAULT_REMINDER_TIME } from './reminder.js';

/** @typedef {import('./types.js').Task} Task */
/**
 * The title editor's text as typed so far, kept across redraws: its title and notes, why the
 * notes could not be saved (shown under them until they change), and the field it began in.
 * @typedef {{title: string, notes: string, problem: string|null, focus: 'title'|'notes'}} EditDraft
 */

export const TABS = ['today', 'week', 'month', 'inbox'];
export const TAB_LABELS = { today: '今日', week: '周', month: '月', inbox: '待定' };
export const THEME_NAMES = ['DeepGray', 'FrostWhite', 'DarkGreen', 'WarmSand'];
export const THEME_LABELS = { DeepGray: '晨紫', FrostWhite: '冰蓝', DarkGreen: '清绿', WarmSand: '暖橘' };
export const WEEKDAY_SHORT = ['一', '二', '三', '四', '五', '六', '日'];
export const WEEKDAY_LONG = ['周一', '周二', '周三', '周四', '周五', '周六', '周日'];

export const pageState = {
  tab: 'today',
  weekSelectedDate: today(),
  monthSelectedDate: today(),
  visibleMonth: firstOfMonth(new Date()),
  theme: 'DeepGray',
  inputActive: false,
  inputText: '',
  /** @type {Task[]} */ tasksToday: [],
  /** @type {Task[]} */ weekTasks: [],
  /** @type {Task[]} */ monthTasks: [],
  /** @type {Task[]} */ inbox: [],
  /** @type {Map<number, number>} */ weekDensity: new Map(),
  /** @type {Map<number, number>} */ monthDensity: new Map(),
  /** @type {Map<number, Task[]>} the series that come again on a day of the shown week, by day */
  weekOccurrences: new Map(),
  /** @type {Map<number, Task[]>} the same for the days of the month grid */
  monthOccurrences: new Map(),
  /** @type {{taskId: string, visibleMonth: Date, focusDay?: number, then?: 'repeat'|'time'} | null} */ picker: null,
  /** @type {{taskId: string, x: number, y: number, deleting?: boolean} | null} the row's menu; `deleting`: it asks
   * whether to delete one occurrence of a series or all of it */ contextMenu: null,
  /** @type {string|null} */ editingTaskId: null,
  /** @type {EditDraft | null} what the task's editor holds, while it is open */
  editDraft: null,
  pendingScrollToSelected: false,
  menuOpen: false,
  themeSubmenuOpen: false,
  shortcutsSubmenuOpen: false,
  /** Whether the overlay that lists the keys is open. */
  keysOpen: false,
  /** @type {import('./types.js').Backup[] | null} the backups, while their dialog is open */
  backups: null,
  /** @type {string|null} why the last backup failed, until one succeeds */
  backupError: null,
  /** @type {Map<string, string>} each page's row that holds the page's tab stop, by task id */
  rowStops: new Map(),
  autostartOn: false,
  /** @type {import('./types.js').ShortcutsState | null} the host's global shortcuts */
  shortcuts: null,
  /** @type {import('./types.js').SyncStatus | null} the host's sync state; null when unknown */
  sync: null,
  /** @type {import('./types.js').SyncDialog | null} the sync dialog, while it is open */
  syncDialog: null,
  /** @type {import('./repeat_dialog.js').RepeatDialog | null} the repeat dialog, while it is open */
  repeatDialog: null,
  /** @type {import('./reminder_dialog.js').ReminderDialog | null} the time dialog or the default reminder time's, while open */
  reminderDialog: null,
  /** The default reminder time, in minutes after midnight: a task without a time is reminded then. */
  reminderTime: DEFAULT_REMINDER_TIME,
};

/** Today's day number as of the last day check (the day the page last saw). */
export let lastSeenDay = today();

/** @param {number} day */
export function setLastSeenDay(day) {
  lastSeenDay = day;
}

/** @param {string} id @returns {Task|undefined} the first loaded task with this id */
export function findLoadedTask(id) {
  for (const list of [pageState.tasksToday, pageState.weekTasks, pageState.monthTasks, pageState.inbox]) {
    const task = list.find((t) => t.id === id);
    if (task) return task;
  }
  return undefined;
}

/** The day a new task typed in the current tab belongs to: null (undecided) in 待定. */
export function dayOfCurrentTab() {
  switch (pageState.tab) {
    case 'inbox':
      return null;
    case 'week':
      return pageState.weekSelectedDate;
    case 'month':
      return pageState.monthSelectedDate;
    default:
      return today();
  }
}
