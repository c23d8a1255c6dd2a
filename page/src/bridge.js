// The page's only channel to the host: calls with one answer each, and host events.

/** @type {Map<number, (payload: unknown) => void>} */
const handlers = new Map();

// Deliveries for a subscription whose number has not reached its listen() yet: the host may
// deliver what it kept for a new subscription before the page has read the answer. A few are
// kept, in order, until the handler is in place.
const MAX_EARLY = 100;
/** @type {Array<{id: number, payload: unknown}>} */
let early = [];

/**
 * Calls a host operation or command.
 * @param {string} cmd
 * @param {Record<string, unknown>} [args]
 * @returns {Promise<any>} the result; rejects with the host's error text
 */
export async function invoke(cmd, args = {}) {
  let text;
  try {
    text = await window.webkit.messageHandlers.lumaro.postMessage({ cmd, args });
  } catch (err) {
    throw errorText(err);
  }
  // Results arrive as JSON text: parsing here is much faster than a value built by the host.
  return JSON.parse(text);
}

/**
 * Subscribes to a host event; the handler receives each delivery's payload.
 * @param {string} event
 * @param {(payload: any) => void} handler
 * @returns {Promise<number>} the subscription number
 */
export async function listen(event, handler) {
  const id = await invoke('event_listen', { event });
  handlers.set(id, handler);
  const mine = early.filter((d) => d.id === id);
  early = early.filter((d) => d.id !== id);
  for (const d of mine) handler(d.payload);
  return id;
}

/** The host delivers every event through this one function. */
function deliver(message) {
  const handler = handlers.get(message?.id);
  if (handler) {
    handler(message.payload);
  } else if (typeof message?.id === 'number' && early.length < MAX_EARLY) {
    early.push({ id: message.id, payload: message.payload });
  }
}

function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}

// Not enumerable, so it stays out of the way; configurable, so a test can observe deliveries.
Object.defineProperty(window, '__lumaroDeliver', { value: deliver, configurable: true });
