// Brings the page to life once its script has loaded, and keeps it on the current day.
import { invoke, listen } from './bridge.js';
import { firstOfMonth, today } from './calendar.js';
import { exportPlan } from './export.js';
import { placeWindow, watchWindowGeometry } from './geometry.js';
import { installPageListeners } from './interaction.js';
import { refresh, updateAutostartCheck, updateThemeChecks } from './render.js';
import { lastSeenDay, pageState, setLastSeenDay } from './state.js';
import { carryOverUnfinished, loadTheme } from './store.js';
import { applyTheme } from './theme.js';

const DAY_CHECK_MS = 60000;

/** The start-up sequence; each step waits for the one before. */
export async function startPage() {
  if (navigator.userAgent.toLowerCase().includes('windows')) {
    document.documentElement.classList.add('platform-windows');
  }
  const theme = await loadTheme();
  pageState.theme = theme;
  await applyTheme(theme);
  await placeWindow();
  await watchWindowGeometry();
  installPageListeners();
  await listen('theme-changed', async (name) => {
    await applyTheme(name);
    updateThemeChecks();
  });
  await listen('export-requested', () => {
    exportPlan();
  });
  pageState.autostartOn = await invoke('get_autostart_cmd');
  await listen('autostart-changed', (on) => {
    pageState.autostartOn = on;
    updateAutostartCheck();
  });
  await carryOverUnfinished(today());
  startDayWatch();
  await refresh();
}

/** Once a minute: on any change of the local date, carry tasks over and select the new day. */
export function startDayWatch() {
  setInterval(async () => {
    const day = today();
    if (day === lastSeenDay) return;
    setLastSeenDay(day); // before waiting, so a slow rollover never starts twice for one day
    await carryOverUnfinished(day);
    pageState.weekSelectedDate = day;
    pageState.monthSelectedDate = day;
    pageState.visibleMonth = firstOfMonth(new Date());
    await refresh();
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
