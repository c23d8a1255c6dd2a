// Drives the planner page through WebDriver: finds elements by CSS selector, clicks and types
// as the user does, and reads the markup back.
import { dayNumberOf, localDate } from '../../page/src/calendar.js';
import { waitFor } from './harness.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export function pageDriver(session) {
  const base = () => `/session/${session.id}`;
  const find = async (selector) => {
    const found = await session.request('POST', `${base()}/element`, { using: 'css selector', value: selector });
    return found[ELEMENT];
  };
  const driver = {
    /** Waits until `selector` matches, and returns its element reference. */
    element: (selector) => waitFor(`"${selector}"`, () => find(selector).catch(() => null), 10000),
    /**
     * A real click, through the engine's own input handling. A redraw may replace the element
     * between finding and clicking it, and the driver may find it not interactable for a moment
     * while the page lays out (as clients of WebDriver wait for it): then it is tried again.
     */
    async click(selector) {
      for (let attempt = 1; ; attempt++) {
        const id = await driver.element(selector);
        try {
          await session.request('POST', `${base()}/element/${id}/click`, {});
          return;
        } catch (err) {
          if (/intercepted/.test(String(err))) {
            const top = await session.execute(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
              return document.elementsFromPoint(r.left + r.width / 2, r.top + r.height / 2).slice(0, 3).map((e) => e.outerHTML.slice(0, 100))`, [selector]);
            throw new Error(`${err.message} ${selector} under ${JSON.stringify(top)}`);
          }
          if (attempt >= 3 || !/stale element reference|not interactable/.test(String(err))) {
            const where = await session.execute(`const e = document.querySelector(arguments[0]); const r = e?.getBoundingClientRect();
              return e && [r.left, r.top, r.width, r.height, getComputedStyle(e).visibility, e.closest('[inert]') ? 'inert' : '', document.querySelector('.tab.sel')?.dataset.tab]`, [selector]).catch(() => null);
            throw new Error(`${err.message} ${selector} at ${JSON.stringify(where)}`);
          }
          await new Promise((resolve) => setTimeout(resolve, 100));
        }
      }
    },
    /** Clicks a tab and waits for the pages to finish sliding, so later clicks land. */
    async showTab(tab) {
      await driver.click(`[data-tab=${tab}]`);
      // The page's offset from the viewport's left edge is reported while it is not 0.
      await waitFor(`the ${tab} page in place`, () => session.execute(`const pager = document.querySelector('.pager');
        const page = document.querySelector('[data-page=${tab}]');
        const off = page.getBoundingClientRect().left - pager.parentElement.getBoundingClientRect().left;
        if (Math.abs(off) >= 1) throw new Error('the page is ' + off + ' px off; the tab shown is ' + document.querySelector('.tab.sel')?.dataset.tab);
        return true;`));
    },
    /** Types into the element, Chinese included; "\uE007" is Enter, "\uE00C" Escape. */
    async type(selector, text) {
      const id = await driver.element(selector);
      await session.request('POST', `${base()}/element/${id}/value`, { text });
    },
    /**
     * Adds a task through the new-task row with its text set directly (it may be long or odd,
     * where typing would be slow), and waits for the row to close.
     */
    async addTask(title) {
      await driver.click('#fab');
      await driver.element('#task-input');
      await driver.run(`const input = document.getElementById('task-input'); input.value = arguments[0];
        input.dispatchEvent(new Event('input', { bubbles: true }));`, [title]);
      await driver.click('#fab');
      await waitFor('the row to close', async () => (await driver.count('#task-input')) === 0);
    },
    /** Runs a function body in the page. */
    run: (script, args = []) => session.execute(script, args),
    count: (selector) => session.execute('return document.querySelectorAll(arguments[0]).length', [selector]),
    texts: (selector) => session.execute(
      'return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)', [selector]),
    attr: (selector, name) => session.execute(
      'const e = document.querySelector(arguments[0]); return e && e.getAttribute(arguments[1])', [selector, name]),
    classes: (selector) => session.execute(
      'const e = document.querySelector(arguments[0]); return e ? [...e.classList] : null', [selector]),
    /** Waits until the page has been drawn (start-up ended with its first refresh). */
    ready: () => waitFor('the page to be drawn', () => find('#fab').catch(() => null), 15000),
    /** Reloads the page, which starts afresh from the database, and waits for its first draw. */
    async reload() {
      await session.execute('window.__beforeReload = true; location.reload()');
      await waitFor('the reloaded page', () => session.execute(
        'return !window.__beforeReload && !!document.getElementById("fab")').catch(() => false), 15000);
    },
  };
  return driver;
}

/** The day number of a local calendar date, with the month counted from 1. */
export function dayNumber(year, month, day) {
  return dayNumberOf(localDate(year, month - 1, day));
}

/**
 * Replaces every task with `tasks` ({id, title, date, completed, originalDate, order, rule, time,
 * remind, notes}) through the bridge, as the page's own database calls would. REQUIRES: the page
 * has opened it.
 */
export async function seedTasks(session, tasks) {
  const db = 'sqlite:orvanel.db';
  const exec = async (query, values = []) => {
    const answer = await session.invoke('db_execute', { db, query, values });
    if (!answer.ok) throw new Error(answer.error);
  };
  await exec('DELETE FROM tasks');
  let created = 1;
  for (const t of tasks) {
    await exec('INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate, rule, time, remind, ' +
      'notes) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)', [
      t.id, t.title, t.date ?? null, t.completed ? 1 : 0, created++, t.order ?? 1,
      t.originalDate === undefined ? t.date ?? null : t.originalDate, t.rule ?? null, t.time ?? null, t.remind ?? null,
      t.notes ?? null,
    ]);
  }
}

/** Where faketime's library lies on Debian: the program then runs on a fixed clock. */
export const FAKETIME_LIB = '/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1';
