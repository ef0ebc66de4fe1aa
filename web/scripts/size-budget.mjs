// Prints the brotli-compressed size of every built asset (the form in which
// the executable carries them) and fails when the script bundle is over budget.
import { readdir, readFile } from "node:fs/promises";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";

const BUNDLE_BUDGET_BYTES = 15 * 1024;

const webDir = dirname(dirname(fileURLToPath(import.meta.url)));
const dist = process.argv[2] ?? join(webDir, "dist");

async function files(dir) {
  const out = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...(await files(path)));
    else out.push(path);
  }
  return out.sort();
}

let all;
try {
  all = await files(dist);
} catch (err) {
  console.error(`size-budget: cannot read ${dist}: ${err.message} (build the page first)`);
  process.exit(1);
}

let total = 0;
let bundle = 0;
let bundles = 0;
for (const path of all) {
  const raw = await readFile(path);
  const compressed = brotliCompressSync(raw, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: raw.length },
  }).length;
  const key = "/" + relative(dist, path).split("\\").join("/");
  total += compressed;
  if (/^\/assets\/.*\.js$/.test(key)) {
    bundle += compressed;
    bundles++;
  }
  console.log(`${key.padEnd(40)} ${String(raw.length).padStart(8)} B  brotli ${String(compressed).padStart(7)} B`);
}
console.log(`${"total".padEnd(40)} ${" ".repeat(8)}    brotli ${String(total).padStart(7)} B`);

if (bundles !== 1) {
  console.error(`size-budget: expected one script bundle under /assets/, found ${bundles}`);
  process.exit(1);
}
const verdict = bundle <= BUNDLE_BUDGET_BYTES ? "within" : "OVER";
console.log(`script bundle: ${bundle} B brotli, ${verdict} the budget of ${BUNDLE_BUDGET_BYTES} B`);
process.exit(bundle <= BUNDLE_BUDGET_BYTES ? 0 : 1);
