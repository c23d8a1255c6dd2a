// A DOM for page tests that draw (happy-dom), with the mount element in place.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const pageDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../page');
const { Window } = createRequire(path.join(pageDir, 'package.json'))('happy-dom');

/** Makes a fresh document the global one, with an empty #app. */
export function installDom() {
  const browser = new Window();
  for (const name of ['window', 'document', 'Node', 'HTMLElement', 'CSS', 'requestAnimationFrame']) {
    globalThis[name] = name === 'window' ? browser : browser[name];
  }
  browser.document.body.innerHTML = '<div id="app"></div>';
  return browser;
}
