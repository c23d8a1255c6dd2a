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
