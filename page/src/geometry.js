// Where the window stands and how large it is: restored from the settings at start-up, or put
// near the top right of the primary monitor, and remembered after every move and resize.
import {
  currentMonitor, onHostEvent, primaryMonitor, setWindowPosition, setWindowSize, windowPosition,
  windowScaleFactor, windowSize,
} from './host.js';
import { clearWindowGeometry, getSetting, loadWindowGeometry, saveWindowGeometry, setSetting } from './store.js';

export const DEFAULT_WIDTH = 480;
export const DEFAULT_HEIGHT = 720;
// Where the page puts a window that has no stored place, in logical pixels from the primary
// monitor's top right corner. (Before the page has loaded, the host places the window by its
// own, physical margins.)
export const PAGE_PLACEMENT_RIGHT_MARGIN = 16;
export const PAGE_PLACEMENT_TOP_MARGIN = 40;
export const LAYOUT_VERSION = '4';
const SAVE_DELAY_MS = 500;
// How long a restored position may take to reach the window before it is checked.
const SETTLE_MS = 1000;

/** @type {ReturnType<typeof setTimeout> | null} */
let saveTimer = null;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Sets the size and position once at start-up. */
export async function placeWindow() {
  if ((await getSetting('window_layout_version')) !== LAYOUT_VERSION) {
    await clearWindowGeometry();
    await setSetting('window_layout_version', LAYOUT_VERSION);
    await placeByDefault();
    return;
  }
  const stored = await loadWindowGeometry();
  // This page always writes all four numbers; a record without a size counts as none.
  if (typeof stored?.width !== 'number' || typeof stored?.height !== 'number') {
    await placeByDefault();
    return;
  }
  await setWindowSize({ Logical: { width: stored.width, height: stored.height } });
  if (typeof stored.x !== 'number' || typeof stored.y !== 'number') return;
  await setWindowPosition({ Logical: { x: stored.x, y: stored.y } });
  // A position on no monitor (one unplugged since) would leave the window out of reach.
  if (!(await overlapsItsMonitor(stored))) await placeByDefault();
}

/** Whether the window, moved to `stored`, overlaps the monitor that now holds it. */
async function overlapsItsMonitor(stored) {
  const scale = (await windowScaleFactor()) || 1;
  const x = Math.round(stored.x * scale);
  const y = Math.round(stored.y * scale);
  // The move reaches the window system asynchronously; the monitor is asked once it has.
  for (let waited = 0; waited < SETTLE_MS; waited += 50) {
    const at = await windowPosition();
    if (at.x === x && at.y === y) break;
    await sleep(50);
  }
  const monitor = await currentMonitor();
  if (monitor === null) return false;
  const size = await windowSize();
  const { position, size: extent } = monitor;
  return x < position.x + extent.width && x + size.width > position.x &&
    y < position.y + extent.height && y + size.height > position.y;
}

async function placeByDefault() {
  const monitor = (await primaryMonitor()) ?? (await currentMonitor());
  await setWindowSize({ Logical: { width: DEFAULT_WIDTH, height: DEFAULT_HEIGHT } });
  if (monitor === null) return;
  const f = monitor.scaleFactor || 1;
  const w = Math.round(DEFAULT_WIDTH * f);
  const m = Math.round(PAGE_PLACEMENT_RIGHT_MARGIN * f);
  const t = Math.round(PAGE_PLACEMENT_TOP_MARGIN * f);
  await setWindowPosition({ Physical: { x: monitor.position.x + monitor.size.width - w - m, y: monitor.position.y + t } });
}

/** Remembers every move and resize, 500 ms after the last one. */
export async function watchWindowGeometry() {
  await onHostEvent('window-moved', scheduleGeometrySave);
  await onHostEvent('window-resized', scheduleGeometrySave);
}

export function scheduleGeometrySave() {
  if (saveTimer !== null) clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    saveTimer = null;
    saveGeometryNow();
  }, SAVE_DELAY_MS);
}

/** Stores the window's position and size in logical pixels, rounded half toward +∞. */
export async function saveGeometryNow() {
  const position = await windowPosition();
  const size = await windowSize();
  const scale = await windowScaleFactor();
  await saveWindowGeometry({
    x: Math.round(position.x / scale),
    y: Math.round(position.y / scale),
    width: Math.round(size.width / scale),
    height: Math.round(size.height / scale),
  });
}
