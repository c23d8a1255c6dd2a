// Acts as the desktop's tray host over the session bus: reads the indicator's menu through
// com.canonical.dbusmenu and activates its items, as a panel would.
import { x, waitFor } from './harness.mjs';

const ITEM_PATH = '/org/ayatana/NotificationItem/main';

const gdbus = (desktop, ...args) => x(desktop, 'gdbus', 'call', '--session', ...args);

/** The unique bus name that serves the indicator identified as "main". */
export function findIndicator(desktop) {
  return waitFor('the tray indicator on the bus', async () => {
    const names = (await gdbus(desktop, '--dest', 'org.freedesktop.DBus', '--object-path', '/',
      '--method', 'org.freedesktop.DBus.ListNames')).match(/':[0-9.]+'/g) ?? [];
    for (const quoted of names) {
      const name = quoted.slice(1, -1);
      const id = await gdbus(desktop, '--dest', name, '--object-path', ITEM_PATH, '--method',
        'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'Id').catch(() => '');
      if (id.includes("'main'")) return name;
    }
    return null;
  });
}

/**
 * The menu as a flat list in layout order: {id, label, type, checked}; `checked` is undefined
 * for items without a check mark, and submenu items follow their parent.
 */
export async function menuLayout(desktop, indicator) {
  const text = await gdbus(desktop, '--dest', indicator, '--object-path', `${ITEM_PATH}/Menu`,
    '--method', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '@as []');
  const items = [];
  for (const [, id, props] of text.matchAll(/\((\d+), \{([^}]*)\}/g)) {
    if (id === '0') continue; // the root
    const prop = (name) => new RegExp(`'${name}': <'?([^'>]*)'?>`).exec(props)?.[1];
    const toggle = prop('toggle-state');
    items.push({
      id: Number(id),
      label: prop('label') ?? '',
      type: prop('type') ?? 'standard',
      checked: toggle === undefined ? undefined : toggle === '1',
    });
  }
  return items;
}

/** Clicks the item with this label, as a panel does when the user picks it. */
export async function clickItem(desktop, indicator, label) {
  const item = (await menuLayout(desktop, indicator)).find((i) => i.label === label);
  if (!item) throw new Error(`no tray item labelled ${label}`);
  await gdbus(desktop, '--dest', indicator, '--object-path', `${ITEM_PATH}/Menu`, '--method',
    'com.canonical.dbusmenu.Event', '--', String(item.id), 'clicked', '<int32 0>', '0');
}

/** A middle click on the icon, as panels send it. */
export async function secondaryActivate(desktop, indicator) {
  await gdbus(desktop, '--dest', indicator, '--object-path', ITEM_PATH, '--method',
    'org.kde.StatusNotifierItem.SecondaryActivate', '--', '0', '0');
}
