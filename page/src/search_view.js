// The search over the whole plan: a field at the top of the panel and its results, grouped by
// day. It lives beside #app, not in it, so that the panel's redraws never take its field's focus
// or text. The field keeps the focus throughout: the results are a listbox whose active option
// the field names (aria-activedescendant); ↑ ↓ move through them, Enter goes to the task,
// Escape closes and gives the focus back.
import { openFromReminder } from './actions.js';
import { today } from './calendar.js';
import { escapeHtml, messageOf } from './format.js';
import { excerpt, findMatch, groupHits } from './search.js';
import { SEARCH_LIMIT, searchTasks } from './store.js';

/** @typedef {import('./store.js').SearchHit} SearchHit */

/**
 * The open search: its element, what had the focus before it opened, the hits shown, the
 * active one, and the number of the latest query (answers to older ones are dropped).
 * @type {{root: HTMLElement, returnTo: Element|null, hits: SearchHit[], active: number, asked: number} | null}
 */
let open = null;

export const searchOpen = () => open !== null;

const SEARCH_ICON = '<svg width="16" height="16" viewBox="0 0 24 24" aria-hidden="true"><path fill="currentColor" ' +
  'd="M15.5 14h-.79l-.28-.27A6.47 6.47 0 0 0 16 9.5 6.5 6.5 0 1 0 9.5 16c1.61 0 3.09-.59 4.23-1.57l.27.28v.79l5 4.99L20.49 19l-4.99-5zm-6 0C7.01 14 5 11.99 5 9.5S7.01 5 9.5 5 14 7.01 14 9.5 11.99 14 9.5 14z"/></svg>';

/** Opens the search with its field focused; when it is open already, focuses its field again. */
export function openSearch() {
  if (open) {
    fieldOf(open.root).focus();
    fieldOf(open.root).select();
    return;
  }
  const root = document.createElement('div');
  root.className = 'search';
  root.id = 'search';
  root.innerHTML = '<div class="search-bar">' + SEARCH_ICON +
    '<input id="search-input" class="search-input" type="text" role="combobox" aria-label="搜索任务" ' +
    'placeholder="搜索任务" autocomplete="off" spellcheck="false" aria-autocomplete="list" aria-expanded="false" ' +
    'aria-controls="search-results">' +
    '<button class="search-close" data-search-close aria-label="关闭搜索">×</button></div>' +
    '<div class="search-note" role="status" aria-live="polite" data-search-note></div>' +
    '<div class="search-results" id="search-results" role="listbox" aria-label="搜索结果" data-search-results></div>';
  open = { root, returnTo: document.activeElement, hits: [], active: -1, asked: 0 };
  document.body.append(root);
  const field = fieldOf(root);
  field.addEventListener('keydown', fieldKey);
  field.addEventListener('input', (event) => {
    if (!/** @type {InputEvent} */ (event).isComposing) runQuery(field.value);
  });
  field.addEventListener('compositionend', () => runQuery(field.value));
  root.addEventListener('mousedown', (event) => {
    // The field keeps the focus when a result or the bar is pressed.
    if (!(/** @type {Element} */ (event.target)).closest('input, button')) event.preventDefault();
  });
  root.addEventListener('click', (event) => {
    const target = /** @type {Element} */ (event.target);
    if (target.closest('[data-search-close]')) return closeSearch(true);
    const option = target.closest('[data-search-hit]');
    if (option) goTo(Number(option.getAttribute('data-search-hit')));
  });
  root.addEventListener('focusout', (event) => {
    // The focus going elsewhere in the panel (a click, Tab out) closes it where the focus went.
    const next = /** @type {FocusEvent} */ (event).relatedTarget;
    if (next instanceof Element && !root.contains(next)) closeSearch(false);
  });
  document.addEventListener('pointerdown', outsidePress, true);
  field.focus();
}

function outsidePress(event) {
  if (open && !open.root.contains(/** @type {Node} */ (event.target))) closeSearch(false);
}

const fieldOf = (root) => /** @type {HTMLInputElement} */ (root.querySelector('#search-input'));

/**
 * Closes the search; `giveBack` returns the focus to what had it before, or to the panel's
 * current page when that is gone.
 * @param {boolean} giveBack
 */
export function closeSearch(giveBack) {
  if (!open) return;
  const { root, returnTo } = open;
  open = null;
  document.removeEventListener('pointerdown', outsidePress, true);
  const hadFocus = root.contains(document.activeElement);
  root.remove();
  if (!giveBack || !hadFocus) return;
  if (returnTo instanceof HTMLElement && returnTo.isConnected) returnTo.focus();
  else document.querySelector('#app [role="tab"][aria-selected="true"]')?.focus();
}

function fieldKey(event) {
  if (event.isComposing || event.keyCode === 229) return;
  if (!open) return;
  const step = { ArrowDown: 1, ArrowUp: -1 }[event.key];
  if (step !== undefined) {
    event.preventDefault();
    if (open.hits.length > 0) setActive(Math.min(Math.max(open.active + step, 0), open.hits.length - 1));
    return;
  }
  if (event.key === 'Home' || event.key === 'End') {
    if (!event.ctrlKey || open.hits.length === 0) return; // Home and End move in the text
    event.preventDefault();
    setActive(event.key === 'Home' ? 0 : open.hits.length - 1);
    return;
  }
  if (event.key === 'Enter') {
    event.preventDefault();
    if (open.active >= 0) goTo(open.active);
    return;
  }
  if (event.key === 'Escape') {
    // Handled here: the page's Escape would close a layer behind the search or hide the panel.
    event.preventDefault();
    closeSearch(true);
  }
}

/** Closes the search and shows the task: its tab, its day, its row focused. */
function goTo(index) {
  const hit = open?.hits[index];
  if (!hit) return;
  closeSearch(false);
  openFromReminder(hit.task.id);
}

async function runQuery(text) {
  if (!open) return;
  const asked = ++open.asked;
  let result;
  try {
    result = await searchTasks(text);
  } catch (err) {
    if (open?.asked === asked) showNote(`搜索失败：${messageOf(err)}`);
    return;
  }
  if (!open || open.asked !== asked) return;
  drawResults(text, result.hits, result.more);
}

function showNote(text) {
  const note = open?.root.querySelector('[data-search-note]');
  if (note) note.textContent = text;
}

/** Text with its match marked; the whole text, unmarked, when it does not hold the query. */
function marked(text, query) {
  const match = findMatch(text, query);
  if (!match) return escapeHtml(text);
  return `${escapeHtml(match[0])}<mark>${escapeHtml(match[1])}</mark>${escapeHtml(match[2])}`;
}

/** The line of a hit's notes that holds the query, when its title does not. */
function notesLine(hit, query) {
  if (hit.notes === null || findMatch(hit.task.title, query)) return '';
  const match = findMatch(hit.notes, query);
  if (!match) return '';
  const [before, at, after] = excerpt(match);
  return `<span class="search-notes">${escapeHtml(before)}<mark>${escapeHtml(at)}</mark>${escapeHtml(after)}</span>`;
}

/**
 * @param {string} query @param {SearchHit[]} hits @param {boolean} more
 */
function drawResults(query, hits, more) {
  if (!open) return;
  const { root } = open;
  open.hits = hits;
  let n = 0;
  const groups = groupHits(hits, today()).map((group, g) => {
    const options = group.hits.map((hit) => {
      const i = n++;
      return `<div class="search-hit${hit.task.completed ? ' done' : ''}" role="option" id="search-hit-${i}" ` +
        `aria-selected="false" data-search-hit="${i}"><span class="search-title">${marked(hit.task.title, query)}</span>` +
        `${notesLine(hit, query)}</div>`;
    }).join('');
    return `<div role="group" aria-labelledby="search-group-${g}"><div class="search-day" id="search-group-${g}">` +
      `${escapeHtml(group.label)}</div>${options}</div>`;
  }).join('');
  const list = /** @type {HTMLElement} */ (root.querySelector('[data-search-results]'));
  list.innerHTML = groups;
  list.dataset.searchShown = query;
  const field = fieldOf(root);
  field.setAttribute('aria-expanded', String(hits.length > 0));
  let note = '';
  if (query.trim() !== '') note = hits.length === 0 ? '没有找到' : more ? `只显示前 ${SEARCH_LIMIT} 条` : `找到 ${hits.length} 条`;
  showNote(note);
  open.active = -1;
  list.scrollTop = 0; // the first hit is active, and in view without a layout now
  setActive(hits.length > 0 ? 0 : -1, false);
}

/** Makes hit `index` the active option (-1: none), scrolled into view unless told not to. */
function setActive(index, scroll = true) {
  if (!open) return;
  const { root } = open;
  root.querySelector('[role="option"][aria-selected="true"]')?.setAttribute('aria-selected', 'false');
  open.active = index;
  const field = fieldOf(root);
  const option = index >= 0 ? root.querySelector(`#search-hit-${index}`) : null;
  if (!option) {
    field.removeAttribute('aria-activedescendant');
    return;
  }
  option.setAttribute('aria-selected', 'true');
  field.setAttribute('aria-activedescendant', option.id);
  if (scroll) option.scrollIntoView({ block: 'nearest' });
}
