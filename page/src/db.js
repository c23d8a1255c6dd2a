// SQL over the bridge: the task store's only way to its database.
import { invoke } from './bridge.js';

/**
 * Opens a database by connection address ("sqlite:<file name>").
 * @param {string} address
 * @returns {Promise<string>} an opaque handle
 */
export function openDb(address) {
  return invoke('db_open', { db: address });
}

/**
 * Runs one statement with its values bound to the "?" markers.
 * @param {string} db handle from openDb
 * @param {string} query
 * @param {Array<null|number|string>} [values]
 * @returns {Promise<{rowsAffected: number, lastInsertId: number}>}
 */
export async function execute(db, query, values = []) {
  const [rowsAffected, lastInsertId] = await invoke('db_execute', { db, query, values });
  return { rowsAffected, lastInsertId };
}

/**
 * Runs one query; each row is an object keyed by column name or alias.
 * @param {string} db
 * @param {string} query
 * @param {Array<null|number|string>} [values]
 * @returns {Promise<Array<Record<string, any>>>}
 */
export function select(db, query, values = []) {
  return invoke('db_select', { db, query, values });
}

/**
 * Runs statements in one transaction, all or nothing.
 * @param {string} db
 * @param {Array<{query: string, values?: Array<null|number|string>}>} statements
 * @returns {Promise<any[]>} per statement: its rows when it returns columns, otherwise
 *   [rows changed, last insert row id]; rejects with one error, and nothing is changed
 */
export function batch(db, statements) {
  return invoke('db_batch', { db, statements: statements.map(({ query, values = [] }) => ({ query, values })) });
}
