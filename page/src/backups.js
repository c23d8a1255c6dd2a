// Backups as the page sees them: the daily one (taken by the host at most once a day, after the
// first draw and at each change of day), the dialog that lists them, and restoring one as an
// undoable step. A failed backup shows quietly in the menu entry, never as a dialog.
import { dateTimeLabel, messageOf } from './format.js';
import { recordActions } from './history.js';
import { listBackups, restoreBackup, setTheme, takeBackup } from './host.js';
import { refresh } from './reload.js';
import { renderAll } from './render.js';
import { pageState, THEME_NAMES } from './state.js';
import { getSetting } from './store.js';

/** Takes today's backup unless there is one; a failure is kept for the menu to show. */
export async function takeDailyBackup() {
  try {
    await takeBackup('daily');
    setBackupError(null);
  } catch (err) {
    setBackupError(messageOf(err));
  }
}

function setBackupError(message) {
  if (pageState.backupError === message) return;
  pageState.backupError = message;
  renderAll();
}

/** Opens the dialog that lists the backups, newest first. */
export async function openBackups() {
  const { backups, lastError } = await listBackups();
  pageState.backups = backups;
  pageState.backupError = lastError;
  renderAll();
}

export function closeBackups() {
  pageState.backups = null;
  renderAll();
}

/** After the plan was replaced: its tasks, and the theme its settings hold. */
async function showRestoredPlan() {
  const theme = await getSetting('theme');
  if (theme !== null && THEME_NAMES.includes(theme) && theme !== pageState.theme) await setTheme(theme);
  await refresh();
}

/**
 * Puts a backup's plan in place of the current one (the host backs the current one up first)
 * and records the step: undoing it restores that backup of the plan as it was.
 * @param {string} name
 * @returns {Promise<string>} what happened, for the toast
 */
export async function restoreFrom(name) {
  const chosen = pageState.backups?.find((b) => b.name === name);
  const label = `恢复 ${chosen ? dateTimeLabel(chosen.time) : name} 的备份`;
  const { undoName } = await restoreBackup(name);
  pageState.backups = null;
  await showRestoredPlan();
  recordActions(label, {
    undo: async () => {
      await restoreBackup(undoName);
      await showRestoredPlan();
    },
    redo: async () => {
      await restoreBackup(name);
      await showRestoredPlan();
    },
  });
  return `已${label}`;
}
