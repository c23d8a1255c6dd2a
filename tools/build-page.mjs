// Builds the page into OUT_DIR: the bundled script and the style sheet under assets/ with
// content-hashed names, and index.html rewritten to refer to them. Writes OUT_DIR/manifest.txt,
// one "url-path<TAB>file" line per file, which the embedding step reads.
//
// usage: node tools/build-page.mjs <page-dir> <out-dir>
import { createRequire } from 'node:module';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';

const [pageDir, outDir] = process.argv.slice(2).map((p) => path.resolve(p));
if (!pageDir || !outDir) {
  console.error('usage: node tools/build-page.mjs <page-dir> <out-dir>');
  process.exit(2);
}

const esbuild = createRequire(path.join(pageDir, 'package.json'))('esbuild');

rmSync(outDir, { recursive: true, force: true });
mkdirSync(outDir, { recursive: true });

const result = await esbuild.build({
  entryPoints: { index: path.join(pageDir, 'src/main.js') },
  bundle: true,
  format: 'esm',
  target: 'es2022',
  minify: true,
  legalComments: 'none',
  entryNames: 'assets/[name]-[hash]',
  outdir: outDir,
  metafile: true,
  logLevel: 'warning',
});
const css = await esbuild.build({
  entryPoints: { index: path.join(pageDir, 'style.css') },
  bundle: true,
  minify: true,
  entryNames: 'assets/[name]-[hash]',
  outdir: outDir,
  metafile: true,
  logLevel: 'warning',
});

const urlOf = (file) => '/' + path.relative(outDir, path.resolve(file)).split(path.sep).join('/');
const script = urlOf(Object.keys(result.metafile.outputs).find((f) => f.endsWith('.js')));
const sheet = urlOf(Object.keys(css.metafile.outputs).find((f) => f.endsWith('.css')));

let html = readFileSync(path.join(pageDir, 'index.html'), 'utf8');
const rewrite = (from, to) => {
  if (!html.includes(from)) throw new Error(`index.html does not refer to ${from}`);
  html = html.replace(from, to);
};
rewrite('src="/src/main.js"', `src="${script}"`);
rewrite('href="/style.css"', `href="${sheet}"`);
writeFileSync(path.join(outDir, 'index.html'), html);

const manifest = [
  ['/index.html', 'index.html'],
  [script, script.slice(1)],
  [sheet, sheet.slice(1)],
];
writeFileSync(
  path.join(outDir, 'manifest.txt'),
  manifest.map(([url, file]) => `${url}\t${file}\n`).join(''),
);
