// Brings the page to life once its script has loaded.
import { invoke, listen } from './bridge.js';
import { installPageListeners } from './interaction.js';
import { refresh, updateAutostartCheck, updateThemeChecks } from './render.js';
import { pageState } from './state.js';
import { loadTheme } from './store.js';
import { applyTheme } from './theme.js';

/** The start-up sequence; each step waits for the one before. */
export async function startPage() {
  if (navigator.userAgent.toLowerCase().includes('windows')) {
    document.documentElement.classList.add('platform-windows');
  }
  const theme = await loadTheme();
  pageState.theme = theme;
  await applyTheme(theme);
  installPageListeners();
  await listen('theme-changed', async (name) => {
    await applyTheme(name);
    updateThemeChecks();
  });
  pageState.autostartOn = await invoke('get_autostart_cmd');
  await listen('autostart-changed', (on) => {
    pageState.autostartOn = on;
    updateAutostartCheck();
  });
  await refresh();
}

/** Replaces the page with the failure message, as plain text, and logs the error. */
export function showStartupFailure(error) {
  const message = document.createElement('div');
  message.className = 'fatal';
  message.textContent = `启动失败: ${typeof error === 'string' ? error : String(error)}`;
  document.getElementById('app').replaceChildren(message);
  console.error(error);
}
