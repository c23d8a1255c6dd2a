// A stand-in for the host behind the page's bridge, with a real SQLite engine (sql.js) for the
// database operations, event subscriptions, and a sync account kept in memory. It records every
// call and can be told to fail chosen ones.
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const pageDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../page');
const require = createRequire(path.join(pageDir, 'package.json'));
const initSqlJs = require('sql.js');
const SQL = await initSqlJs();

/**
 * Installs the fake as `window.webkit.messageHandlers.lumaro` (the page's transport).
 * @param {object} [options]
 * @param {Record<string, (args: any) => any>} [options.handlers] answers for other operations
 */
export function installFakeHost({ handlers = {} } = {}) {
  const host = {
    db: new SQL.Database(),
    calls: [],
    /** cmd -> error text: the next call of cmd fails */
    failures: new Map(),
    handlers,
    /** When set, every call waits for the promise it returns before it is carried out. */
    gate: null,
    failNext(cmd, error = `${cmd} failed`) {
      host.failures.set(cmd, error);
    },
    /** Runs SQL directly, outside the page, as a test's own check. */
    query(sql, values = []) {
      const stmt = host.db.prepare(sql);
      stmt.bind(values);
      const rows = [];
      while (stmt.step()) rows.push(stmt.getAsObject());
      stmt.free();
      return rows;
    },
    loadScript(sql) {
      host.db.exec(sql);
    },
    /** event name -> subscription numbers, as event_listen made them */
    subscriptions: new Map(),
    /** Delivers a host event to every subscription of it, as the host does. */
    emit(event, payload) {
      for (const id of host.subscriptions.get(event) ?? []) globalThis.window.__lumaroDeliver({ event, id, payload });
    },
    /** The sync account: its status, and the lists sync_discover finds. */
    sync: {
      status: syncOff(),
      found: { home: 'https://dav.example/u/', lists: [{ url: 'https://dav.example/u/work/', name: '工作' }] },
    },
  };
  let nextSubscription = 1;

  const execute = (query, values) => {
    const before = host.db.exec('SELECT total_changes() AS n')[0].values[0][0];
    const stmt = host.db.prepare(query);
    stmt.bind(values);
    while (stmt.step());
    stmt.free();
    const after = host.db.exec('SELECT total_changes() AS n')[0].values[0][0];
    const last = host.db.exec('SELECT last_insert_rowid()')[0].values[0][0];
    return [after === before ? 0 : host.db.getRowsModified(), last];
  };
  const returnsRows = (query) => {
    const stmt = host.db.prepare(query);
    try {
      return stmt.getColumnNames().length > 0;
    } finally {
      stmt.free();
    }
  };
  const operations = {
    event_listen: ({ event }) => {
      const id = nextSubscription++;
      host.subscriptions.set(event, [...(host.subscriptions.get(event) ?? []), id]);
      return id;
    },
    sync_status: () => host.sync.status,
    sync_discover: () => host.sync.found,
    sync_cancel: () => null,
    sync_setup: ({ server, user, listUrl, newList }) => {
      const list = host.sync.found.lists.find((l) => l.url === listUrl);
      host.sync.status = {
        ...syncOff(), configured: true, server, user, list: list?.name ?? newList,
        listUrl: listUrl ?? `${host.sync.found.home}new/`, state: 'syncing', passwordKept: 'keyring',
      };
      return host.sync.status;
    },
    sync_now: () => {
      host.sync.status = { ...host.sync.status, state: 'synced', error: null, lastSyncAt: Date.now(), pending: 0 };
      return host.sync.status;
    },
    sync_stop: () => {
      host.sync.status = syncOff();
      return host.sync.status;
    },
    db_open: ({ db }) => db,
    db_execute: ({ query, values }) => execute(query, values),
    db_select: ({ query, values }) => host.query(query, values),
    // As the host runs it: one transaction, every result or one error and nothing changed.
    db_batch: ({ statements }) => {
      host.db.exec('BEGIN');
      const results = [];
      try {
        statements.forEach(({ query, values }, i) => {
          try {
            results.push(returnsRows(query) ? host.query(query, values) : execute(query, values));
          } catch (err) {
            throw new Error(`entry ${i + 1}: ${err.message}`);
          }
        });
      } catch (err) {
        host.db.exec('ROLLBACK');
        throw err;
      }
      host.db.exec('COMMIT');
      return results;
    },
  };

  globalThis.window = globalThis.window ?? {};
  globalThis.window.webkit = {
    messageHandlers: {
      lumaro: {
        async postMessage({ cmd, args }) {
          // Like the real transport, answers come back asynchronously.
          await null;
          if (host.gate) await host.gate(cmd, args);
          host.calls.push({ cmd, args: structuredClone(args) });
          if (host.failures.has(cmd)) {
            const error = host.failures.get(cmd);
            host.failures.delete(cmd);
            throw new Error(error);
          }
          const op = host.handlers[cmd] ?? operations[cmd];
          if (!op) throw new Error(`unknown command: ${cmd}`);
          return JSON.stringify(op(args)); // results travel as JSON text
        },
      },
    },
  };
  return host;
}

/** The sync status of a host with no account. */
export const syncOff = () => ({
  configured: false, server: null, user: null, list: null, listUrl: null, state: 'off', error: null, lastSyncAt: null,
  passwordKept: null, pending: 0, progress: null, skipped: [], waiting: null,
});
