// Shared record types of the page.

/**
 * One `tasks` row as the page uses it.
 * @typedef {object} Task
 * @property {string} id version-4 UUID text
 * @property {string} title stored trimmed
 * @property {number|null} date day number, or null for an undecided task
 * @property {boolean} completed
 * @property {number} createdAt milliseconds since the Unix epoch
 * @property {number} orderIndex position within its day or within the undecided list
 * @property {number|null} originalDate the day planned before any carry-over
 * @property {string|null} [rule] a recurring task's RRULE value ("FREQ=WEEKLY;BYDAY=MO,WE"): the
 *   task is the series, on the day of its current occurrence; COUNT counts the occurrences left,
 *   this one included
 * @property {string|null} [seriesId] a completed occurrence's series
 * @property {number|null} [time] a time of day on its day, in minutes after midnight (0–1439)
 * @property {number|null} [remind] a reminder, minutes before `time` (0–10080); a task without
 *   a time is reminded on its day at the default reminder time; null: no reminder
 * @property {string|null} [notes] plain text of one or more lines (LF), never empty; null: none
 */

/**
 * Tasks of one day, as counted by the store.
 * @typedef {object} CountRow
 * @property {number} date day number
 * @property {number} count open and done tasks together
 */

/**
 * The window's remembered place and size, in logical pixels.
 * @typedef {object} WindowGeometry
 * @property {number} x
 * @property {number} y
 * @property {number} width
 * @property {number} height
 */

/**
 * A monitor as the host reports it, all geometry in physical pixels.
 * @typedef {object} Monitor
 * @property {string|null} name
 * @property {{x: number, y: number}} position
 * @property {{width: number, height: number}} size
 * @property {number} scaleFactor
 * @property {{position: {x: number, y: number}, size: {width: number, height: number}}} workArea
 */

/**
 * The global shortcuts as the host reports them (get_shortcuts_cmd, "shortcuts-changed").
 * @typedef {object} ShortcutsState
 * @property {string} choice a preset id, or "off"
 * @property {string|null} way "x11", "portal", or null before the host has started them
 * @property {Array<{id: string, toggle: string, newTask: string}>} presets
 * @property {Array<{id: string, keys: string|null, state: string, trigger: string, command: string}>} shortcuts
 *   state: off, pending, bound, taken, refused or unavailable
 */

export {};

/**
 * A backup of the plan, as the host lists it.
 * @typedef {object} Backup
 * @property {string} name its file name
 * @property {'daily'|'import'|'restore'} kind taken once a day, or before an import or a restore
 * @property {number} time when it was taken, milliseconds since the Unix epoch
 * @property {number} tasks how many tasks it holds
 * @property {boolean} damaged whether it failed its check (it cannot be restored)
 */

/**
 * A task list on the sync server.
 * @typedef {object} SyncList
 * @property {string} url
 * @property {string} name its display name
 */

/**
 * Sync as the host reports it (sync_status, "sync-state").
 * @typedef {object} SyncStatus
 * @property {boolean} configured whether an account is set up
 * @property {string|null} server
 * @property {string|null} user
 * @property {string|null} list the list's display name
 * @property {string|null} listUrl
 * @property {'off'|'synced'|'syncing'|'offline'|'error'} state
 * @property {string|null} error why the last pass failed, in words
 * @property {number|null} lastSyncAt milliseconds since the Unix epoch
 * @property {'keyring'|'session'|null} passwordKept where the password is kept: the keyring, or
 *   only until the program ends
 * @property {number} pending local changes not yet on the server
 * @property {{done: number, total: number} | null} progress while a pass uploads local changes:
 *   how many of the changes it sends went so far
 * @property {SyncSkipped[]} skipped the server's members the last pass could not read and left
 *   alone
 * @property {'keyring'|null} waiting 'keyring' while the host waits for the Secret Service (its
 *   prompt may be open on the screen)
 */

/**
 * A server member a sync pass could not read.
 * @typedef {object} SyncSkipped
 * @property {string} href its address on the server
 * @property {string} reason why, in words
 */

/**
 * The sync dialog while it is open. The password is held only while the dialog is open and the
 * account not yet saved.
 * @typedef {object} SyncDialog
 * @property {string} server
 * @property {string} user
 * @property {string} password
 * @property {string} newList the name of a list to create
 * @property {{home: string, lists: SyncList[]} | null} found the lists of the account as typed
 * @property {string|null} choice the chosen list's url; null for a new list
 * @property {boolean} busy whether a call to the host is running
 * @property {string|null} error why the last call failed
 * @property {boolean} confirmStop whether it asks to confirm stopping
 */
