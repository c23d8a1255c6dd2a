// Where the keyboard focus goes once a change has been drawn, and what a key press is aimed at:
// shared by the pointer and the key handling. The focus moves in a microtask, after the redraw
// in progress.
import { pageState } from './state.js';

// A key typed while an input method is composing (Chinese, say) belongs to the composition.
export const composing = (event) => event.isComposing || event.keyCode === 229;

export const inTextField = (target) => target instanceof Element && target.closest('input, textarea') !== null;

const app = () => document.getElementById('app');
export const currentPage = () => app().querySelector(`[data-page="${pageState.tab}"]`);

/** Focuses what `selector` matches in the page once the redraw in progress is done. */
export function focusSoon(selector) {
  queueMicrotask(() => app().querySelector(selector)?.focus());
}

/** Focuses the row of a task in the current page, and makes it the page's tab stop. */
export function focusRow(id) {
  if (!id) return;
  pageState.rowStops.set(pageState.tab, id);
  queueMicrotask(() => {
    const row = [...(currentPage()?.querySelectorAll('.task-row') ?? [])].find((r) => r.dataset.id === id);
    const target = row?.querySelector('[data-row-focus]');
    if (!target) return;
    for (const other of currentPage().querySelectorAll('[data-row-focus][tabindex="0"]')) other.tabIndex = -1;
    target.tabIndex = 0;
    target.focus();
  });
}

/** Focuses the current page's first row, or its tab when it has none (after its row left it). */
export function focusPageStart() {
  queueMicrotask(() => {
    const first = currentPage()?.querySelector('[data-row-focus]');
    (first ?? app().querySelector(`[data-tab="${pageState.tab}"]`))?.focus();
  });
}

/** Keeps Tab inside a modal layer, among its controls that take the focus. */
export function trapTab(event, container) {
  const layer = document.querySelector(container);
  const focusable = [...(layer?.querySelectorAll('button:not([tabindex="-1"]):not(:disabled), ' +
    'input:not(:disabled), select:not(:disabled), [tabindex="0"]') ?? [])];
  event.preventDefault();
  if (focusable.length === 0) return;
  const at = focusable.indexOf(document.activeElement);
  const next = event.shiftKey ? (at <= 0 ? focusable.length - 1 : at - 1) : (at + 1) % focusable.length;
  /** @type {HTMLElement} */ (focusable[next]).focus();
}

const ARROWS = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 };

/**
 * Where an arrow, Home or End moves within the radio group of `radio` (the radios beside it),
 * wrapping at the ends; null for any other key.
 * @param {KeyboardEvent} event @param {Element} radio @returns {Element|null}
 */
export function radioStep(event, radio) {
  if (!(event.key in ARROWS) && event.key !== 'Home' && event.key !== 'End') return null;
  const radios = [.../** @type {Element} */ (radio.parentElement).querySelectorAll('[role="radio"]')];
  const at = radios.indexOf(radio);
  return radios[event.key === 'Home' ? 0 : event.key === 'End' ? radios.length - 1
    : (at + ARROWS[event.key] + radios.length) % radios.length];
}

/**
 * Redraws with `render`, then puts the focus back inside the dialog marked data-NAME-dialog:
 * on `selector`, by default on the control that had it (found again by its data-NAME-
 * attributes, a field's caret kept), else on `fallback`. After the redraw's own focus moves,
 * which know no dialog controls.
 * @param {string} name @param {() => void} render @param {string} fallback @param {string|null} [selector]
 */
export function redrawDialog(name, render, fallback, selector = null) {
  const inDialog = (s) => document.querySelector(`[data-${name}-dialog] ${s}`);
  const focused = document.activeElement;
  const key = selector ?? dialogKeyOf(name, focused);
  const field = focused instanceof HTMLElement && focused.matches('input');
  const caret = field ? [focused.selectionStart, focused.selectionEnd] : null;
  render();
  queueMicrotask(() => {
    const control = (key && inDialog(key)) ?? inDialog(fallback);
    if (!(control instanceof HTMLElement)) return;
    control.focus();
    if (caret && control.matches('input') && caret[0] !== null) {
      /** @type {HTMLInputElement} */ (control).setSelectionRange(caret[0], caret[1]);
    }
  });
}

/** A selector that finds `element` of the dialog `name` again after a redraw, by its data-NAME- attributes. */
function dialogKeyOf(name, element) {
  if (!(element instanceof HTMLElement) || !element.closest(`[data-${name}-dialog]`)) return null;
  const data = [...element.attributes].filter((a) => a.name.startsWith(`data-${name}-`));
  return data.length === 0 ? null : data.map((a) => `[${a.name}="${CSS.escape(a.value)}"]`).join('');
}
