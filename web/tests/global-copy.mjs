// Makes demo/quenlith.global.js, the classic-script copy of quenlith.js that
// the demo loads (Chromium refuses module scripts on file:// pages).
//   node tests/global-copy.mjs --write   rewrites the copy
//   node tests/global-copy.mjs           says whether it is current
// The unit tests fail while the copy is out of date.
import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export const sourcePath = fileURLToPath(new URL('../quenlith.js', import.meta.url));
export const copyPath = fileURLToPath(new URL('../demo/quenlith.global.js', import.meta.url));

export function makeGlobalCopy(source) {
  const cut = source.indexOf('\nexport const {');
  if (cut < 0) throw new Error('quenlith.js: the export block was not found');
  return (
    '// Generated from quenlith.js by tests/global-copy.mjs; do not edit.\n' +
    '// A classic script: defines window.Quenlith.\n' +
    source.slice(0, cut + 1) +
    'globalThis.Quenlith = Quenlith;\n'
  );
}

if (process.argv.includes('--write')) {
  writeFileSync(copyPath, makeGlobalCopy(readFileSync(sourcePath, 'utf8')));
  console.log(`wrote ${copyPath}`);
} else if (process.argv[1] === fileURLToPath(import.meta.url)) {
  // Run by hand without --write: only says whether the copy is current.
  const current = readFileSync(copyPath, 'utf8') === makeGlobalCopy(readFileSync(sourcePath, 'utf8'));
  console.log(current ? `${copyPath} is current` : `${copyPath} is out of date: run node tests/global-copy.mjs --write`);
  process.exitCode = current ? 0 : 1;
}
