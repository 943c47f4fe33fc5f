// web_types: every export of quenlith.d.ts is imported by uses-every-export.ts,
// which tsc then compiles against the typings. Run from web/.
import { readFileSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const here = (name) => fileURLToPath(new URL(name, import.meta.url));
const typings = readFileSync(here('../../quenlith.d.ts'), 'utf8');
const uses = readFileSync(here('uses-every-export.ts'), 'utf8');

const exported = [
  ...typings.matchAll(/^export\s+(?:declare\s+)?(?:const|class|function|type|interface|enum)\s+(\w+)/gm),
].map((m) => m[1]);
if (/^export default /m.test(typings)) exported.push('default');
if (exported.length === 0) {
  console.error('found no exports in quenlith.d.ts: the pattern here no longer fits it');
  process.exit(1);
}

const imported = new Set();
for (const m of uses.matchAll(/^import\s+(?:type\s+)?([\s\S]*?)\s+from\s+'\.\.\/\.\.\/quenlith\.js';/gm)) {
  const clause = m[1];
  const braces = clause.match(/\{([\s\S]*)\}/);
  if (/^\w+/.test(clause)) imported.add('default');
  if (braces) for (const name of braces[1].split(',')) if (name.trim()) imported.add(name.trim().split(/\s+as\s+/)[0]);
}
const missing = exported.filter((name) => !imported.has(name));
for (const name of missing) console.error(`quenlith.d.ts exports ${name}, which uses-every-export.ts does not import and use`);
if (missing.length) process.exit(1);
console.log(`${exported.length} exports of quenlith.d.ts imported`);

const tsc = here('../../node_modules/typescript/bin/tsc');
const run = spawnSync(process.execPath, [tsc, '--noEmit', '-p', here('tsconfig.json')], { stdio: 'inherit' });
if (run.error) {
  console.error(`cannot run ${tsc}: ${run.error.message} (npm ci in web/)`);
  process.exit(1);
}
process.exit(run.status ?? 1);
