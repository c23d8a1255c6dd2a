// Brings the page to life once its script has loaded, and keeps it on the current day.
import { firstOfMonth, today } from './calendar.js';
import {
  addTaskForToday, completeFromReminder, openFromReminder, openNewTaskRow, showBackups, showSync,
} from './actions.js';
import { takeDailyBackup } from './backups.js';
import { exportPlan } from './export.js';
import { placeWindow, watchWindowGeometry } from './geometry.js';
import { getAutostart, getRendering, getShortcuts, getTheme, onHostEvent } from './host.js';
import { installPageListeners, reloadWhenIdle } from './interaction.js';
import { loadQuickAddSetting } from './quick_add_step.js';
import { handleKey } from './keyboard.js';
import { refresh } from './reload.js';
import { updateAutostartCheck, updateShortcutsMenu, updateThemeChecks } from './render.js';
import { lastSeenDay, pageState, setLastSeenDay } from './state.js';
import { settingClock } from './reminder.js';
import { carryOverUnfinished, loadReminderTime, prepareSearch } from './store.js';
import { readSyncStatus, showSyncState } from './sync.js';
import { applyTheme } from './theme.js';
import { installToast } from './toast.js';

const DAY_CHECK_MS = 60000;

/**
 * The start-up: what the first draw needs is asked for together, since every answer is the
 * host's own, and the first draw follows. Each event is listened to before the state it changes
 * is read, so that a change made while the page starts (a theme picked in the tray) is not lost.
 */
export async function startPage() {
  if (navigator.userAgent.toLowerCase().includes('windows')) {
    document.documentElement.classList.add('platform-windows');
  }
  await Promise.all([
    // The host's theme file owns the theme; the page's settings row mirrors it.
    onHostEvent('theme-changed', async (name) => {
      await applyTheme(name);
      updateThemeChecks();
    }),
    onHostEvent('export-requested', () => {
      exportPlan();
    }),
    onHostEvent('autostart-changed', (on) => {
      pageState.autostartOn = on;
      updateAutostartCheck();
    }),
    onHostEvent('shortcuts-changed', (state) => {
      pageState.shortcuts = state;
      updateShortcutsMenu();
    }),
    watchSync(),
  ]);
  installInput();
  installToast();
  // The window is on the screen already, where the host put it: the page's own placement need
  // not hold up the first draw.
  const placed = placeWindow().then(() => watchWindowGeometry());
  const [rendering, theme] = await Promise.all([
    getRendering(),
    getTheme(),
    getAutostart().then((on) => { pageState.autostartOn = on; }),
    getShortcuts().then((state) => { pageState.shortcuts = state; }),
    readSyncStatus(),
    carryOverUnfinished(today()),
    loadReminderTime().then((value) => { pageState.reminderTime = settingClock(value); }),
    loadQuickAddSetting(),
  ]);
  if (rendering.opaquePanel) document.documentElement.classList.add('opaque-panel');
  await applyTheme(theme);
  startDayWatch();
  await refresh();
  await placed;
  // Commands from outside the page (the command line, the launcher): the host keeps those sent
  // before these subscriptions and delivers them now, after the first draw.
  await Promise.all([
    onHostEvent('new-task-requested', () => openNewTaskRow()),
    onHostEvent('add-task-requested', (title) => addTaskForToday(title)),
    onHostEvent('backups-requested', () => showBackups()),
    watchReminders(),
  ]);
  // After the first draw, so that they never slow the start: the host takes one backup a day at
  // most, and the search's indexes are made once, or are there already.
  takeDailyBackup();
  prepareSearch().catch((err) => console.error('the search could not be prepared', err));
}

/**
 * Attaches the page's input handling, once: the pointer, typing and focus on #app, and the keys
 * on the document (after the text fields have had theirs).
 */
export function installInput() {
  installPageListeners();
  document.addEventListener('keydown', handleKey);
}

/**
 * Sync's events, listened to before the start reads sync's state (readSyncStatus), so that a
 * change while the state is read is not lost; changes written before the first draw are in it
 * anyway.
 */
export async function watchSync() {
  await Promise.all([
    onHostEvent('sync-state', (status) => showSyncState(status)),
    // An open task that arrives on a past day comes to today at once, as at a start: the page
    // would otherwise show it on its old day until the next start or midnight.
    onHostEvent('sync-applied', () => {
      carryOverUnfinished(today())
        .then(() => reloadWhenIdle())
        .catch((err) => console.error('reload after sync failed', err));
    }),
    onHostEvent('sync-requested', () => showSync()),
  ]);
}

/**
 * The reminders' notification actions, which the host turns into events: 完成 ("reminder-done",
 * {id, day}) and 查看 ("reminder-open", {id}, once the host has shown the panel). A failure is
 * written to the console: the notification has gone, and there is no one to tell.
 */
export async function watchReminders() {
  await Promise.all([
    onHostEvent('reminder-done', (payload) => {
      completeFromReminder(String(payload?.id ?? ''), Number(payload?.day))
        .catch((err) => console.error('completing a task from its reminder failed', err));
    }),
    onHostEvent('reminder-open', (payload) => {
      openFromReminder(String(payload?.id ?? ''))
        .catch((err) => console.error('showing a task from its reminder failed', err));
    }),
  ]);
}

/** Whether a rollover is under way, so that a slow one is never started twice. */
let rollingOver = false;

/**
 * On a change of the local date: carry tasks over, select the new day and show its month. The
 * day counts as seen only once the carry-over has succeeded, so a failed one is tried again at
 * the next check. The redraw waits for an edit or a drag in progress to end, as a sync's does:
 * it would replace the field being typed in.
 */
export async function checkDay() {
  const day = today();
  if (day === lastSeenDay || rollingOver) return;
  rollingOver = true;
  try {
    await carryOverUnfinished(day);
    setLastSeenDay(day);
    pageState.weekSelectedDate = day;
    pageState.monthSelectedDate = day;
    pageState.visibleMonth = firstOfMonth(new Date());
    await reloadWhenIdle();
    takeDailyBackup();
  } finally {
    rollingOver = false;
  }
}

/** Checks the date once a minute. A failed check shows nothing; it is written to the console. */
export function startDayWatch() {
  setInterval(() => {
    checkDay().catch((err) => console.error('day check failed', err));
  }, DAY_CHECK_MS);
}

/** Replaces the page with the failure message, as plain text, and logs the error. */
export function showStartupFailure(error) {
  const message = document.createElement('div');
  message.className = 'fatal';
  message.textContent = `启动失败: ${String(error)}`;
  document.getElementById('app').replaceChildren(message);
  console.error(error);
}
