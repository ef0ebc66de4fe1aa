// Loads the built page in Debian's Chromium with a fake command bridge, takes
// a screenshot of every view and checks what only a real layout engine shows:
// the page never scrolls, a tall content scrolls inside the panel, long paths
// wrap, and an error keeps its line breaks.
//
// usage: node scripts/browser-check.mjs [--dist DIR] [--out DIR]
import { mkdtemp, mkdir, readFile, rm } from "node:fs/promises";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const webDir = dirname(dirname(fileURLToPath(import.meta.url)));
const argValue = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i >= 0 && process.argv[i + 1] ? process.argv[i + 1] : fallback;
};
const distDir = argValue("--dist", join(webDir, "dist"));
const outDir = argValue("--out", join(webDir, "node_modules", ".corvane-screenshots"));
const CHROMIUM = process.env.CORVANE_CHROMIUM || "/usr/bin/chromium";

// The build takes the default host from the same variable; the hint must name it.
const DEFAULT_SERVICE_HOST = process.env.CORVANE_DEFAULT_SERVICE_HOST || "corvane.example";

const MAIN = { width: 320, height: 300 };
const SETTINGS = { width: 320, height: 440 };

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
};

// Serves dist/ the way the shell serves the asset set: unknown paths get the page.
function serve(root) {
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://127.0.0.1").pathname);
    const file = normalize(join(root, path));
    let body;
    let type = TYPES[extname(file)];
    if (file.startsWith(root + sep) && type) {
      body = await readFile(file).catch(() => undefined);
    }
    if (!body) {
      body = await readFile(join(root, "index.html"));
      type = TYPES[".html"];
    }
    res.writeHead(200, { "content-type": type });
    res.end(body);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

function hits(n, long = false) {
  const kinds = ["binary", "config", "autostart"];
  return Array.from({ length: n }, (_, i) => ({
    kind: kinds[i % 3],
    detail: long ? `/opt/${"very-long-folder-name".repeat(6)}/corvane-edge-${i}` : `/usr/local/bin/corvane-edge-${i}`,
  }));
}

function status(overrides) {
  return { tray: { kind: "Paused" }, logged_in: true, cli_hits: [], base_url: "https://corvane.example", locale: "en", ...overrides };
}

// Installed before the page's own script runs, like the shell's injected script.
function installFakeBridge(reply) {
  const listeners = [];
  window.__corvaneCalls = [];
  window.__corvaneEmit = (event, payload) => listeners.filter((l) => l.event === event).forEach((l) => l.cb(payload));
  window.__CORVANE_IPC__ = {
    invoke(cmd, args) {
      window.__corvaneCalls.push({ cmd, args });
      if (cmd === "cmd_get_status") return Promise.resolve(reply);
      if (cmd === "plugin:window|set_size") return window.__corvaneSetSize(args.width, args.height);
      return Promise.resolve(null);
    },
    listen(event, cb) {
      listeners.push({ event, cb });
      return Promise.resolve(listeners.length);
    },
    unlisten() {
      return Promise.resolve(null);
    },
  };
}

const failures = [];
const screenshots = [];
function check(name, ok, detail = "") {
  if (!ok) failures.push(`${name}${detail ? `: ${detail}` : ""}`);
}

async function openPage(context, base, reply, name) {
  const page = await context.newPage();
  await page.setViewportSize(MAIN);
  const errors = [];
  page.on("pageerror", (err) => errors.push(String(err)));
  page.on("console", (msg) => msg.type() === "error" && errors.push(msg.text()));
  await page.exposeFunction("__corvaneSetSize", (width, height) => page.setViewportSize({ width, height }));
  await page.addInitScript(installFakeBridge, reply);
  await page.goto(base + "/", { waitUntil: "load" });
  await page.waitForSelector(".hdr");
  await page.evaluate(() => document.fonts.ready);
  const loaded = await page.evaluate(() => {
    const logo = document.querySelector(".hdr__logo");
    return {
      logo: !logo || (logo.complete && logo.naturalWidth > 0),
      sheet: getComputedStyle(document.querySelector(".popup")).borderRadius,
    };
  });
  check(`${name}: logo loads`, loaded.logo);
  check(`${name}: style sheet applies`, loaded.sheet === "12px", `border radius ${loaded.sheet}`);
  return { page, errors };
}

async function shoot(page, name) {
  const path = join(outDir, `${name}.png`);
  await page.screenshot({ path, omitBackground: true });
  screenshots.push(path);
}

async function viewportIs(page, size, name) {
  const got = await page.evaluate(() => [innerWidth, innerHeight]);
  check(`${name}: window ${size.width}x${size.height}`, got[0] === size.width && got[1] === size.height, `got ${got.join("x")}`);
}

async function pageNeverScrolls(page, name) {
  const r = await page.evaluate(() => {
    const doc = document.scrollingElement;
    window.scrollTo(0, 10000);
    doc.scrollTop = 10000;
    return { y: window.scrollY, top: doc.scrollTop, over: doc.scrollHeight - doc.clientHeight };
  });
  check(`${name}: the page itself does not scroll`, r.y === 0 && r.top === 0 && r.over <= 0, JSON.stringify(r));
}

async function main() {
  await readFile(join(distDir, "index.html")).catch(() => {
    throw new Error(`${distDir}/index.html missing: build the page first`);
  });
  await mkdir(outDir, { recursive: true });
  const server = await serve(normalize(distDir));
  const base = `http://127.0.0.1:${server.address().port}`;
  const profile = await mkdtemp(join(tmpdir(), "corvane-browser-check-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });

  try {
    const mains = [
      ["main-logged-out", status({ logged_in: false, tray: { kind: "LoggedOut" } })],
      ["main-paused", status({ tray: { kind: "Paused" } })],
      ["main-connecting", status({ tray: { kind: "Connecting" } })],
      ["main-online", status({ tray: { kind: "Online" } })],
      ["main-error", status({ tray: { kind: "Error", message: "exit code: 1\nrestarting in 4s" } })],
      ["main-banner", status({ tray: { kind: "Online" }, cli_hits: hits(6) })],
      ["main-online-zh", status({ tray: { kind: "Online" }, locale: "zh", cli_hits: hits(2) })],
    ];
    // The document the asset set serves as the page.
    {
      const { page } = await openPage(context, base, status({}), "document");
      const doc = await page.evaluate(async () => {
        const icon = document.querySelector('link[rel="icon"]');
        const script = document.querySelector('script[src^="/assets/"]');
        const sheet = document.querySelector('link[rel="stylesheet"][href^="/assets/"]');
        const iconReply = icon ? await fetch(icon.getAttribute("href")) : null;
        return {
          lang: document.documentElement.lang,
          charset: document.characterSet,
          viewport: document.querySelector('meta[name="viewport"]')?.getAttribute("content"),
          title: document.title,
          icon: icon && iconReply.headers.get("content-type") === "image/svg+xml" ? icon.getAttribute("href") : null,
          module: script?.type === "module" && script.hasAttribute("crossorigin"),
          sheet: !!sheet && sheet.hasAttribute("crossorigin"),
          bodyChildren: [...document.body.children].map((e) => e.id || e.tagName),
        };
      });
      check("document: lang en, UTF-8, viewport, title", doc.lang === "en" && doc.charset === "UTF-8" &&
        doc.viewport === "width=device-width, initial-scale=1.0" && doc.title === "Corvane", JSON.stringify(doc));
      check("document: SVG page icon", typeof doc.icon === "string" && doc.icon.endsWith(".svg") && doc.icon !== "/corvane-mark.svg", JSON.stringify(doc));
      check("document: module script and style sheet with crossorigin", doc.module && doc.sheet, JSON.stringify(doc));
      check("document: the body holds only root", JSON.stringify(doc.bodyChildren) === '["root"]', JSON.stringify(doc));
      await page.close();
    }

    for (const [name, reply] of mains) {
      const { page, errors } = await openPage(context, base, reply, name);
      await viewportIs(page, MAIN, name);
      await pageNeverScrolls(page, name);
      await shoot(page, name);
      check(`${name}: no script errors`, errors.length === 0, errors.join("; "));
      await page.close();
    }

    // The error box keeps the message's own line breaks: two short lines
    // that would fit on one line still render as two.
    {
      const { page } = await openPage(context, base, status({ tray: { kind: "Error", message: "first\nsecond" } }), "error-lines");
      const lines = await page.evaluate(() => {
        const text = document.querySelector(".err").firstChild;
        const range = document.createRange();
        range.selectNodeContents(text);
        return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
      });
      check("error box keeps its line breaks", lines === 2, `${lines} line(s)`);
      await page.close();
    }

    // Many long findings and an error: taller than the window, so the panel
    // scrolls while the page stays put, and no path widens the panel.
    {
      const name = "main-long-banner";
      const reply = status({ tray: { kind: "Error", message: "signal: 9 (SIGKILL)\nsee the supervisor log" }, cli_hits: hits(9, true) });
      const { page, errors } = await openPage(context, base, reply, name);
      await shoot(page, name);
      const r = await page.evaluate(() => {
        const panel = document.querySelector(".popup");
        const detail = document.querySelector(".banner__detail");
        const before = { scrollHeight: panel.scrollHeight, clientHeight: panel.clientHeight };
        panel.scrollTop = 10000;
        return {
          ...before,
          scrolled: panel.scrollTop,
          overflowY: getComputedStyle(panel).overflowY,
          wide: panel.scrollWidth - panel.clientWidth,
          detailLines: Math.round(detail.getBoundingClientRect().height / parseFloat(getComputedStyle(detail).lineHeight)),
          gearVisible: (() => {
            const g = document.querySelector(".footer__gear").getBoundingClientRect();
            return g.bottom <= innerHeight && g.top >= 0;
          })(),
        };
      });
      check(`${name}: content is taller than the panel`, r.scrollHeight > r.clientHeight, JSON.stringify(r));
      check(`${name}: the panel scrolls`, r.overflowY === "auto" && r.scrolled > 0, JSON.stringify(r));
      check(`${name}: the footer is reachable by scrolling`, r.gearVisible, JSON.stringify(r));
      check(`${name}: long paths do not widen the panel`, r.wide <= 0, JSON.stringify(r));
      check(`${name}: a long path wraps`, r.detailLines >= 2, JSON.stringify(r));
      await shoot(page, `${name}-scrolled`);
      await pageNeverScrolls(page, name);
      check(`${name}: no script errors`, errors.length === 0, errors.join("; "));
      await page.close();
    }

    for (const locale of ["en", "zh"]) {
      const name = `settings-${locale}`;
      const { page, errors } = await openPage(context, base, status({ locale }), name);
      await page.click(".footer__gear");
      await page.waitForSelector(".settings");
      await page.waitForFunction(() => innerHeight === 440);
      await viewportIs(page, SETTINGS, name);
      const hint = await page.textContent(".settings__hint");
      check(`${name}: the hint names ${DEFAULT_SERVICE_HOST}`, hint.includes(` ${DEFAULT_SERVICE_HOST}`), hint);
      await page.fill("#server-url", "   ");
      await page.click(".actions .btn.primary");
      await page.waitForSelector(".settings__err");
      await pageNeverScrolls(page, name);
      await shoot(page, name);
      await page.click(".hdr__back");
      await page.waitForSelector(".footer");
      await page.waitForFunction(() => innerHeight === 300);
      await viewportIs(page, MAIN, `${name} back`);
      check(`${name}: no script errors`, errors.length === 0, errors.join("; "));
      await page.close();
    }
  } finally {
    await context.close();
    server.close();
    await rm(profile, { recursive: true, force: true });
  }

  for (const path of screenshots) console.log(`screenshot: ${path}`);
  if (failures.length) {
    for (const f of failures) console.error(`FAIL ${f}`);
    console.log(`browser check: ${failures.length} failed`);
    process.exit(1);
  }
  console.log("browser check: all checks passed");
}

main().catch((err) => {
  console.error(`browser check: ${err.stack || err}`);
  process.exit(1);
});
