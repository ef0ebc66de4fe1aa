import preact from "@preact/preset-vite";
import { defineConfig } from "vitest/config";

// The CMake build passes its CORVANE_DEFAULT_SERVICE_HOST here, so the page's
// hint names the same host as the native default base URL.
const defaultServiceHost = process.env.CORVANE_DEFAULT_SERVICE_HOST || "corvane.example";

export default defineConfig({
  plugins: [preact()],
  define: {
    __CORVANE_DEFAULT_SERVICE_HOST__: JSON.stringify(defaultServiceHost),
  },
  // The shell's development address points here.
  server: { host: "localhost", port: 5173, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2020",
    // One entry and no dynamic imports: the preload helper would only add bytes.
    modulePreload: { polyfill: false },
    // The images stay files of their own (the logo is referred to by path).
    assetsInlineLimit: 0,
  },
  test: {
    environment: "happy-dom",
    include: ["tests/**/*.test.tsx", "tests/**/*.test.ts"],
    restoreMocks: true,
  },
});
