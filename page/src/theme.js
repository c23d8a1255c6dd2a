// Switching the page's colour theme: the palettes live in the style sheet, keyed by the root
// element's data-theme.
import { pageState } from './state.js';
import { saveTheme } from './store.js';

/**
 * Shows the theme at once and stores it in the settings. Does not redraw.
 * @param {string} name
 */
export async function applyTheme(name) {
  document.documentElement.setAttribute('data-theme', name);
  pageState.theme = name;
  await saveTheme(name);
}
