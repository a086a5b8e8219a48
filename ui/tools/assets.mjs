// Builds the page's generated assets before Vite runs: the two monospaced Chinese fonts
// (tools/build_fonts.py, from Debian's JetBrains Mono and the ZCOOL npm packages) and the
// themes' artwork (SVG sources rendered to PNG with rsvg-convert). Each output folder
// remembers the hash of everything it was built from, so an unchanged build skips the
// slow steps. Outputs are written to a scratch folder and moved into place whole.

import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, readdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..');
const STAMP = '.inputs-sha256';
const LATIN_FONT = '/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf';
const FONTSOURCE = join(ui, 'node_modules/@fontsource');
const CHINESE_PACKAGES = ['zcool-kuaile', 'zcool-xiaowei'];
const ARTWORK_SOURCES = join(ui, 'src/theme/artwork-src');
const ARTWORK_OUT = join(ui, 'src/theme/artwork');
// Large enough for a 1280 × 800 window at 125 % scaling; the theme grid's cards get a
// small copy of their own so that opening the settings does not decode eight of these.
const ARTWORK_SIZE = { width: 1600, height: 1000 };
const PREVIEW_SIZE = { width: 320, height: 200 };

function fail(message) {
  console.error(`assets: ${message}`);
  process.exit(1);
}

function run(command, args) {
  const result = spawnSync(command, args, { stdio: ['ignore', 'inherit', 'inherit'] });
  if (result.error) fail(`${command} could not start (${result.error.message}); run scripts/setup`);
  if (result.status !== 0) fail(`${command} ${args.join(' ')} failed with status ${result.status}`);
}

function hashOf(files, extra) {
  const hash = createHash('sha256').update(extra);
  for (const file of files) {
    if (!existsSync(file)) fail(`missing input ${file}; run scripts/setup`);
    hash.update(file.slice(ui.length)).update('\0').update(readFileSync(file)).update('\0');
  }
  return hash.digest('hex');
}

function upToDate(folder, hash, marker) {
  const stamp = join(folder, STAMP);
  return existsSync(stamp) && existsSync(join(folder, marker)) && readFileSync(stamp, 'utf8') === hash;
}

// Builds into a scratch folder, then swaps it in, so a failed run never leaves a folder
// whose stamp claims outputs it does not hold.
function rebuild(folder, hash, build) {
  const scratch = `${folder}.building`;
  rmSync(scratch, { recursive: true, force: true });
  mkdirSync(scratch, { recursive: true });
  build(scratch);
  writeFileSync(join(scratch, STAMP), hash);
  rmSync(folder, { recursive: true, force: true });
  renameSync(scratch, folder);
}

function python() {
  // Debian's interpreter carries python3-fonttools; a user's own python3 may not.
  return existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
}

function fonts() {
  const script = join(ui, 'tools/build_fonts.py');
  const inputs = [script, LATIN_FONT];
  for (const name of CHINESE_PACKAGES) {
    const files = join(FONTSOURCE, name, 'files');
    if (!existsSync(files)) fail(`missing ${files}; run npm ci in ui/`);
    inputs.push(join(FONTSOURCE, name, 'LICENSE'));
    for (const file of readdirSync(files).sort()) if (/-\d+-400-normal\.woff2$/.test(file)) inputs.push(join(files, file));
  }
  const folder = join(ui, 'public/fonts');
  const hash = hashOf(inputs, 'fonts 1');
  if (upToDate(folder, hash, 'manifest.json')) return;
  console.error('assets: building the bundled fonts (a few minutes)');
  rebuild(folder, hash, (out) => run(python(), [script, LATIN_FONT, FONTSOURCE, out]));
}

function artwork() {
  const sources = readdirSync(ARTWORK_SOURCES).filter((f) => f.endsWith('.svg')).sort();
  const inputs = sources.map((f) => join(ARTWORK_SOURCES, f));
  const hash = hashOf(inputs, `artwork 1 ${JSON.stringify([ARTWORK_SIZE, PREVIEW_SIZE])}`);
  const folder = ARTWORK_OUT;
  if (upToDate(folder, hash, 'preview')) return;
  rebuild(folder, hash, (out) => {
    mkdirSync(join(out, 'preview'));
    for (const file of sources) {
      const svg = join(ARTWORK_SOURCES, file);
      const png = file.replace(/\.svg$/, '.png');
      run('rsvg-convert', ['-w', `${ARTWORK_SIZE.width}`, '-h', `${ARTWORK_SIZE.height}`, '-o', join(out, png), svg]);
      run('rsvg-convert', ['-w', `${PREVIEW_SIZE.width}`, '-h', `${PREVIEW_SIZE.height}`, '-o', join(out, 'preview', png), svg]);
    }
  });
}

const only = process.argv[2];
if (only === undefined || only === 'fonts') fonts();
if (only === undefined || only === 'artwork') artwork();
