// The program on a pinned clock, driven by keys: the set-up that the keyboard-first tests share.
import { findWindows, sleep, x } from './harness.mjs';
import { FAKETIME_LIB, pageDriver, seedTasks } from './page.mjs';
import { startSession } from './webdriver.mjs';

/**
 * Starts the program on `desktop` with the automation switch and its clock pinned at `clock` (a
 * faketime "@…" time), and waits for its page and its window.
 * `key(...keys)` presses keys with xdotool, then lets the page draw. `fresh(tasks = [])` seeds
 * the plan, reloads the page and activates the window; from then on it counts pointer events in
 * window.__pointer, since a keyboard session has none.
 */
export async function startPinned(desktop, clock) {
  const session = await startSession(desktop, { env: { LUMARO_AUTOMATION: '1', LD_PRELOAD: FAKETIME_LIB, FAKETIME: clock } });
  const page = pageDriver(session);
  await page.ready();
  const [windowId] = await findWindows(desktop, 'Lumaro', { visible: true });
  const key = async (...keys) => {
    await x(desktop, 'xdotool', 'key', '--delay', '80', ...keys);
    await sleep(250);
  };
  const fresh = async (tasks = []) => {
    await seedTasks(session, tasks);
    await page.reload();
    await x(desktop, 'xdotool', 'windowactivate', '--sync', windowId);
    await page.run(`window.__pointer = 0;
      for (const type of ['pointerdown', 'mousedown', 'pointerup', 'mouseup']) {
        document.addEventListener(type, (e) => { if (e.isTrusted) window.__pointer++; }, true);
      }`);
  };
  return { session, page, windowId, key, fresh };
}
