// The page's module graph as the bundler reads it from the import statements: no module imports
// itself through others, and the modules that only compute or draw never reach the store, the
// database or the host. Run directly with --print to see the graph.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const pageDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../page');
const esbuild = createRequire(path.join(pageDir, 'package.json'))('esbuild');

/** The modules that talk to the outside: the bridge and everything built on its calls. */
const OUTSIDE = ['bridge.js', 'db.js', 'store.js', 'host.js'];
/** Modules that compute, hold the state or draw: none may reach OUTSIDE, however indirectly. */
const PURE = ['calendar.js', 'format.js', 'patch.js', 'state.js', 'import_markdown.js', 'render.js', 'toast.js', 'focus.js',
  'reminder.js', 'reminder_view.js', 'quick_add.js', 'quick_add_view.js'];
/** Modules no code imports: JSDoc types only. */
const TYPES_ONLY = ['types.js'];

/** @returns {Promise<Map<string, string[]>>} each module reached from main.js, to the modules it imports */
async function importGraph() {
  const result = await esbuild.build({
    entryPoints: [path.join(pageDir, 'src/main.js')], bundle: true, write: false, metafile: true, format: 'esm',
    logLevel: 'silent', absWorkingDir: pageDir,
  });
  const name = (file) => path.basename(file);
  const graph = new Map();
  for (const [file, input] of Object.entries(result.metafile.inputs)) {
    graph.set(name(file), input.imports.map((i) => name(i.path)).sort());
  }
  return new Map([...graph].sort(([a], [b]) => a.localeCompare(b)));
}

/** The circles in `graph`, each as the path that closes it (a → b → … → a). */
function circles(graph) {
  const found = [];
  const state = new Map(); // module -> 'open' while on the path, 'done' after
  const walk = (module, trail) => {
    if (state.get(module) === 'done') return;
    if (state.get(module) === 'open') {
      found.push([...trail.slice(trail.indexOf(module)), module].join(' → '));
      return;
    }
    state.set(module, 'open');
    for (const next of graph.get(module) ?? []) walk(next, [...trail, module]);
    state.set(module, 'done');
  };
  for (const module of graph.keys()) walk(module, []);
  return found;
}

/** Every module `module` reaches through its imports, itself excluded. */
function reach(graph, module) {
  const seen = new Set();
  const stack = [...(graph.get(module) ?? [])];
  while (stack.length > 0) {
    const next = stack.pop();
    if (seen.has(next)) continue;
    seen.add(next);
    stack.push(...(graph.get(next) ?? []));
  }
  return seen;
}

const graph = await importGraph();

if (process.argv.includes('--print')) {
  for (const [module, imports] of graph) console.log(`${module} → ${imports.join(', ') || '(nothing)'}`);
  console.log(`circles: ${circles(graph).join('; ') || 'none'}`);
  for (const module of PURE) {
    const outside = [...reach(graph, module)].filter((m) => OUTSIDE.includes(m));
    console.log(`${module} reaches the outside: ${outside.join(', ') || 'no'}`);
  }
}

test('the page modules import one another without a circle, and every module is in the bundle', () => {
  assert.deepEqual(circles(graph), []);
  const files = readdirSync(path.join(pageDir, 'src')).filter((f) => f.endsWith('.js'));
  const unused = files.filter((f) => !graph.has(f) && !TYPES_ONLY.includes(f));
  assert.deepEqual(unused, [], 'modules that nothing imports');
});

test('the modules that compute or draw never reach the store, the database or the host', () => {
  for (const module of PURE) {
    assert.ok(graph.has(module), `${module} is in the bundle`);
    const outside = [...reach(graph, module)].filter((m) => OUTSIDE.includes(m));
    assert.deepEqual(outside, [], `${module} reaches them through its imports`);
  }
});
