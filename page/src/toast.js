// The toast: one short message near the bottom of the panel, with at most one button, in a live
// region that screen readers announce (#toast, outside the redrawn page, so that it stays the
// same element). It stays 5 s, and longer while the pointer is on it or it holds the focus; a
// new toast replaces the one shown.
import { escapeHtml } from './format.js';

export const TOAST_MS = 5000;

/** @type {ReturnType<typeof setTimeout> | null} */
let timer = null;
let held = false;
/** @type {(() => void) | null} */
let action = null;

const region = () => document.getElementById('toast');

function startTimer() {
  if (timer !== null) clearTimeout(timer);
  timer = held ? null : setTimeout(hideToast, TOAST_MS);
}

/**
 * Shows `text`, with a button that runs `button.run` (and closes the toast) when given.
 * @param {string} text
 * @param {{label: string, run: () => void}} [button]
 */
export function showToast(text, button) {
  const toast = region();
  if (!toast) return;
  action = button?.run ?? null;
  toast.innerHTML = `<span class="toast-text">${escapeHtml(text)}</span>` +
    (button ? `<button class="toast-btn" data-toast-action>${escapeHtml(button.label)}</button>` : '');
  toast.classList.add('shown');
  toast.classList.toggle('actionable', button !== undefined);
  startTimer();
}

export function hideToast() {
  const toast = region();
  if (timer !== null) clearTimeout(timer);
  timer = null;
  action = null;
  held = false;
  if (!toast) return;
  toast.classList.remove('shown', 'actionable');
  toast.replaceChildren();
}

/** Wires the toast's button and its hold while hovered or focused; called once. */
export function installToast() {
  const toast = region();
  if (!toast) return;
  toast.addEventListener('click', (event) => {
    if (!event.target.closest('[data-toast-action]') || !action) return;
    const run = action;
    hideToast();
    run();
  });
  const hold = (on) => () => {
    held = on;
    if (toast.classList.contains('shown')) startTimer();
  };
  toast.addEventListener('mouseenter', hold(true));
  toast.addEventListener('mouseleave', hold(false));
  toast.addEventListener('focusin', hold(true));
  toast.addEventListener('focusout', hold(false));
}
