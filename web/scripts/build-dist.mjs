// Builds the page into a scratch folder and then swaps it in for dist/, so a
// reader of dist/ (the asset packer) or a second build running at the same
// time never sees a half-written folder.
import { mkdir, rename, rm } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";

const webDir = dirname(dirname(fileURLToPath(import.meta.url)));
const dist = join(webDir, "dist");
// Inside node_modules: same file system as dist/ (so rename works) and never
// picked up by git if a build is killed half-way.
const scratchRoot = join(webDir, "node_modules", ".corvane-dist");
const stamp = `${process.pid}-${Date.now()}`;
const fresh = join(scratchRoot, `new-${stamp}`);
const old = join(scratchRoot, `old-${stamp}`);

await mkdir(scratchRoot, { recursive: true });
await build({ root: webDir, logLevel: "warn", build: { outDir: fresh, emptyOutDir: true } });

let lastError;
for (let attempt = 0; attempt < 20; attempt++) {
  try {
    await rename(dist, old);
  } catch (err) {
    if (err.code !== "ENOENT") throw err;
  }
  try {
    await rename(fresh, dist);
    lastError = undefined;
    break;
  } catch (err) {
    // Another build put its dist/ in place between the two renames; its
    // content is the same, so try once more to put ours over it.
    if (err.code !== "ENOTEMPTY" && err.code !== "EEXIST") throw err;
    lastError = err;
  }
}
await rm(old, { recursive: true, force: true });
if (lastError) {
  await rm(fresh, { recursive: true, force: true });
  throw lastError;
}
console.log(`page built into ${dist}`);
