// The host's operations other than SQL, one function each: the application's commands, the
// page's own window, the file dialogs, file reads and writes, iCalendar documents, backups,
// sync with a CalDAV server, and host events. The task store is the only other module that calls the host (through db.js).
import { invoke, listen } from './bridge.js';

/** @typedef {import('./types.js').Monitor} Monitor */

/** The stored theme: the host's theme file owns it. @returns {Promise<string>} */
export const getTheme = () => invoke('get_theme_cmd');

/**
 * How the host paints the page: without GL compositing the panel must be opaque, and the
 * window carries its translucency.
 * @returns {Promise<{acceleration: string, opaquePanel: boolean, renderer: string, reason: string}>}
 */
export const getRendering = () => invoke('get_rendering_cmd');

/** Asks the host to apply a theme; it arrives back as "theme-changed". @param {string} theme */
export const setTheme = (theme) => invoke('set_theme_cmd', { theme });

/** @returns {Promise<boolean>} whether login autostart is on */
export const getAutostart = () => invoke('get_autostart_cmd');

/** @returns {Promise<boolean>} whether login autostart is on after the switch */
export const toggleAutostart = () => invoke('toggle_autostart_cmd');

export const openCommunity = () => invoke('open_community_cmd');

/** @returns {Promise<import('./types.js').ShortcutsState>} */
export const getShortcuts = () => invoke('get_shortcuts_cmd');

/** Chooses a preset of chords, or "off"; the new state arrives as "shortcuts-changed". */
export const setShortcuts = (choice) => invoke('set_shortcuts_cmd', { choice });

/** Puts the command that does what a shortcut does on the clipboard. @param {string} shortcut */
export const copyShortcutCommand = (shortcut) => invoke('copy_shortcut_command_cmd', { shortcut });

export const hideWindow = () => invoke('window_hide');

/** Hands the window to the window manager for a move; only while a button is held. */
export const startWindowDrag = () => invoke('window_start_drag');

/** @returns {Promise<{x: number, y: number}>} the outer position, physical pixels */
export const windowPosition = () => invoke('window_get_position');

/** @returns {Promise<{width: number, height: number}>} the outer size, physical pixels */
export const windowSize = () => invoke('window_get_size');

/** @returns {Promise<number>} physical pixels per logical pixel */
export const windowScaleFactor = () => invoke('window_get_scale_factor');

/** @param {{Logical: {width: number, height: number}} | {Physical: {width: number, height: number}}} value */
export const setWindowSize = (value) => invoke('window_set_size', { value });

/** @param {{Logical: {x: number, y: number}} | {Physical: {x: number, y: number}}} value */
export const setWindowPosition = (value) => invoke('window_set_position', { value });

/** @returns {Promise<Monitor|null>} */
export const primaryMonitor = () => invoke('monitor_get_primary');

/** @returns {Promise<Monitor|null>} the monitor that holds the window */
export const currentMonitor = () => invoke('monitor_get_current');

/**
 * Asks the user where to save.
 * @param {{defaultPath?: string, filters?: Array<{name: string, extensions: string[]}>}} options
 * @returns {Promise<string|null>} the chosen absolute path, or null when cancelled
 */
export const chooseSavePath = (options) => invoke('dialog_save_file', { options });

/** Writes a file the user chose in the save dialog. @param {string} path @param {string} contents */
export const writeTextFile = (path, contents) => invoke('file_write_text', { path, contents });

/**
 * Asks the user which file to open.
 * @param {{defaultPath?: string, filters?: Array<{name: string, extensions: string[]}>}} options
 * @returns {Promise<string|null>} the chosen absolute path, or null when cancelled
 */
export const chooseOpenPath = (options) => invoke('dialog_open_file', { options });

/** Reads a file the user chose in the open dialog, as text. @returns {Promise<string>} */
export const readTextFile = (path) => invoke('file_read_text', { path });

/**
 * The tasks as an iCalendar document; the alarm of a task without a time is set at the default
 * reminder time ("HH:MM", 09:00 when null).
 * @param {import('./types.js').Task[]} tasks @param {string|null} [reminderTime]
 * @returns {Promise<{text: string}>}
 */
export const buildICalendar = (tasks, reminderTime = null) => invoke('ics_build', { tasks, reminderTime });

/** The to-dos of an iCalendar document, as task records, and what was skipped. @param {string} text */
export const parseICalendar = (text) => invoke('ics_parse', { text });

/** Takes a backup of the plan: "daily" (once a day), "import" or "restore" (before one). */
export const takeBackup = (kind) => invoke('backup_take', { kind });

/** @returns {Promise<{backups: import('./types.js').Backup[], lastError: string|null}>} */
export const listBackups = () => invoke('backup_list');

/** Puts a backup's plan in place of the current one, which is backed up first. @returns {Promise<{undoName: string}>} */
export const restoreBackup = (name) => invoke('backup_restore', { name });

/** @typedef {import('./types.js').SyncStatus} SyncStatus */

/** @returns {Promise<SyncStatus>} */
export const getSyncStatus = () => invoke('sync_status');

/**
 * The task lists an account holds; rejects with the reason in words.
 * @param {string} server @param {string} user @param {string} password
 * @returns {Promise<{home: string, lists: import('./types.js').SyncList[]}>} home is "" when the
 *   address was itself a list
 */
export const discoverSyncLists = (server, user, password) => invoke('sync_discover', { server, user, password });

/** Ends the discoveries in flight: the dialog that asked for them has closed. They fail, unread. */
export const cancelSyncDiscovery = () => invoke('sync_cancel');

/**
 * Saves the account and starts the first sync in the background, with an existing list
 * (`listUrl`) or a new one named `newList`: exactly one of the two is given.
 * @param {{server: string, user: string, password: string, listUrl: string|null, newList: string|null}} account
 * @returns {Promise<SyncStatus>}
 */
export const setupSync = (account) => invoke('sync_setup', account);

/** Runs one sync pass. @returns {Promise<SyncStatus>} the state once it has finished */
export const syncNow = () => invoke('sync_now');

/** Removes the account and its password; the tasks stay. @returns {Promise<SyncStatus>} */
export const stopSync = () => invoke('sync_stop');

/**
 * Calls `handler` with the payload of every later emission of a host event.
 * @param {string} event @param {(payload: any) => void} handler
 */
export const onHostEvent = (event, handler) => listen(event, handler);

/**
 * The days of a recurring task's occurrences in [from, to], at most `limit` of them, computed
 * by the host from the rule and the series' start (its occurrence day, where COUNT counts from).
 * @param {{rule: string, start: number, from: number, to: number, limit: number}} query
 * @returns {Promise<{days: number[], ended: boolean}>}
 */
export const recurrenceDays = (query) => invoke('recurrence_days', query);
