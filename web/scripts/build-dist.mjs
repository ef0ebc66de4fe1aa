// Builds the page into the folder given as the argument (the CMake build passes
// its build tree's own web/dist, which the asset packer then reads), or web/dist.
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";

const webDir = dirname(dirname(fileURLToPath(import.meta.url)));
const dist = resolve(process.argv[2] ?? join(webDir, "dist"));
await build({ root: webDir, logLevel: "warn", build: { outDir: dist, emptyOutDir: true } });
console.log(`page built into ${dist}`);
