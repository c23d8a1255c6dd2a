// Sync with the user's own CalDAV server, as the page sees it: the state in the header, and the
// dialog that sets up the account, syncs at once or stops. The host does the network work,
// keeps the queue of changes and settles conflicts; the page only asks and shows.
import { messageOf } from './format.js';
import { cancelSyncDiscovery, discoverSyncLists, getSyncStatus, setupSync, stopSync, syncNow } from './host.js';
import { renderAll, updateSyncIndicator } from './render.js';
import { pageState } from './state.js';
import { showToast } from './toast.js';

/** @typedef {import('./types.js').SyncDialog} SyncDialog */
/** @typedef {import('./types.js').SyncStatus} SyncStatus */

export const NEW_LIST_NAME = 'Lumaro';

const FIELDS = ['server', 'user', 'password', 'newList'];
const ACCOUNT_FIELDS = ['server', 'user', 'password'];

/** @returns {SyncDialog} */
const freshDialog = () => ({
  server: '', user: '', password: '', newList: NEW_LIST_NAME, found: null, choice: null, busy: false, error: null,
  confirmStop: false,
});

/** Focuses the first control of the dialog that one of `selectors` finds, once the redraw is done. */
function focusSoon(...selectors) {
  queueMicrotask(() => {
    for (const selector of selectors) {
      const control = document.querySelector(`[data-sync-dialog] ${selector}`);
      if (control) return control.focus();
    }
  });
}

/** Where the focus goes back once the dialog has closed: the indicator, else the menu button. */
const focusHeader = () => queueMicrotask(() => document.querySelector('[data-sync-indicator], [data-menu-btn]')?.focus());

/** Reads the host's sync state. A host without sync leaves it unknown, and the page shows none. */
export async function readSyncStatus() {
  try {
    pageState.sync = await getSyncStatus();
  } catch {
    pageState.sync = null; // an older host: there is no sync to show
  }
}

/**
 * A new state from the host ("sync-state"). Only the header's indicator changes, unless the
 * dialog is open: a full redraw would replace a title being edited.
 * @param {SyncStatus} status
 */
export function showSyncState(status) {
  pageState.sync = status;
  const dialog = pageState.syncDialog;
  if (!dialog) {
    updateSyncIndicator();
    return;
  }
  if (!status.configured) dialog.confirmStop = false;
  renderAll();
}

/** Reads the state afresh and opens the dialog, keeping one already open; the caller draws. */
export async function openSync() {
  pageState.sync = await getSyncStatus();
  pageState.syncDialog ??= freshDialog();
}

/**
 * Closes the dialog; the password typed goes with it, and a search for lists still waiting on
 * the server ends (its failure is not shown: the dialog it was for is gone).
 */
export function closeSync() {
  const dialog = pageState.syncDialog;
  if (dialog) {
    dialog.password = '';
    if (dialog.busy) cancelSyncDiscovery().catch(() => {}); // an older host has no cancel
  }
  pageState.syncDialog = null;
  renderAll();
  focusHeader();
}

/** Typing in a field of the dialog. @param {string} name @param {string} value */
export function setSyncField(name, value) {
  const dialog = pageState.syncDialog;
  if (!dialog || !FIELDS.includes(name)) return;
  dialog[name] = value;
  // The lists found belong to the account as it was when they were found.
  if (ACCOUNT_FIELDS.includes(name) && dialog.found) {
    dialog.found = null;
    dialog.choice = null;
    renderAll();
  }
}

/** Chooses a found list, or (null) a new one. @param {string|null} url */
export function chooseSyncList(url) {
  const dialog = pageState.syncDialog;
  if (!dialog?.found || dialog.busy) return;
  dialog.choice = url;
  renderAll();
  focusSoon('[role="radio"][aria-checked="true"]');
}

/** Shows a problem found before asking the host, and focuses the field to fix. */
function showProblem(dialog, text, selector) {
  dialog.error = text;
  renderAll();
  focusSoon(selector);
}

/**
 * Runs one call to the host: the dialog's buttons wait meanwhile, and a failure's text shows in
 * the dialog. The caller draws the outcome.
 * @template T
 * @param {SyncDialog} dialog @param {() => Promise<T>} run
 * @returns {Promise<{result: T} | null>} null when it failed
 */
async function call(dialog, run) {
  dialog.busy = true;
  dialog.error = null;
  renderAll();
  try {
    return { result: await run() };
  } catch (err) {
    dialog.error = messageOf(err);
    return null;
  } finally {
    dialog.busy = false;
  }
}

/** Asks the host for the account's task lists, and offers them. */
export async function findSyncLists() {
  const dialog = pageState.syncDialog;
  if (!dialog || dialog.busy) return;
  const server = dialog.server.trim();
  if (server === '') return showProblem(dialog, '请填写服务器地址', '[data-sync-field="server"]');
  const done = await call(dialog, () => discoverSyncLists(server, dialog.user.trim(), dialog.password));
  if (pageState.syncDialog !== dialog) return; // closed meanwhile
  if (done) {
    dialog.found = done.result;
    // An address that was itself a list offers that list; otherwise a new list is the safe default.
    dialog.choice = done.result.home === '' ? done.result.lists[0]?.url ?? null : null;
  }
  renderAll();
  if (done) focusSoon('[role="radio"][aria-checked="true"]', '[data-sync-action="close"]');
  else focusSoon('[data-sync-action="discover"]');
}

/** Saves the account with the chosen list; the host starts the first sync by itself. */
export async function startSync() {
  const dialog = pageState.syncDialog;
  if (!dialog?.found || dialog.busy) return;
  const newList = dialog.choice === null ? dialog.newList.trim() : null;
  if (newList === '') return showProblem(dialog, '请填写新任务列表的名称', '[data-sync-field="newList"]');
  if (dialog.choice === null && dialog.found.home === '') return; // no place to make a list in
  const account = {
    server: dialog.server.trim(), user: dialog.user.trim(), password: dialog.password, listUrl: dialog.choice, newList,
  };
  const done = await call(dialog, () => setupSync(account));
  if (done) {
    dialog.password = '';
    pageState.sync = done.result;
    if (pageState.syncDialog === dialog) pageState.syncDialog = freshDialog();
  }
  renderAll();
  if (pageState.syncDialog) focusSoon(done ? '[data-sync-action="now"]' : '[data-sync-action="setup"]');
}

/** Runs a sync pass now; its outcome shows in the dialog. */
export async function syncAgain() {
  const dialog = pageState.syncDialog;
  if (!dialog || dialog.busy) return;
  const done = await call(dialog, () => syncNow());
  if (done) pageState.sync = done.result;
  renderAll();
  if (pageState.syncDialog === dialog) focusSoon('[data-sync-action="now"]');
}

/** Shows or withdraws the question whether to stop. @param {boolean} asking */
export function askToStop(asking) {
  const dialog = pageState.syncDialog;
  if (!dialog || dialog.busy) return;
  dialog.confirmStop = asking;
  renderAll();
  focusSoon(asking ? '[data-sync-action="stop-cancel"]' : '[data-sync-action="stop"]');
}

/** Stops syncing: the host removes the account and its password; every task stays here. */
export async function stopSyncing() {
  const dialog = pageState.syncDialog;
  if (!dialog || dialog.busy) return;
  const done = await call(dialog, () => stopSync());
  dialog.confirmStop = false;
  if (done) {
    pageState.sync = done.result;
    if (pageState.syncDialog === dialog) pageState.syncDialog = null;
    renderAll();
    showToast('已停止同步，任务都留在本机');
    focusHeader();
    return;
  }
  renderAll();
  if (pageState.syncDialog === dialog) focusSoon('[data-sync-action="stop"]');
}

/** Carries out a button of the dialog. @param {string} action */
export function runSyncAction(action) {
  switch (action) {
    case 'close': return closeSync();
    case 'discover': return findSyncLists();
    case 'setup': return startSync();
    case 'now': return syncAgain();
    case 'stop': return askToStop(true);
    case 'stop-cancel': return askToStop(false);
    case 'stop-confirm': return stopSyncing();
    default: return undefined;
  }
}
