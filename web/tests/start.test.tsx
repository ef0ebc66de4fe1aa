import { act, waitFor } from "@testing-library/preact";
import { render } from "preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { start_page } from "../src/start";
import { deferred, FakeIpc, status } from "./fake-ipc";

const roots: HTMLElement[] = [];

afterEach(() => {
  for (const root of roots.splice(0)) {
    render(null, root);
    root.remove();
  }
  delete window.__CORVANE_IPC__;
});

// Starts the page as the document does and records every view the root shows,
// by the class of its panel's first child.
function startPage(ipc: FakeIpc) {
  window.__CORVANE_IPC__ = ipc;
  const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
  const root = document.createElement("div");
  document.body.append(root);
  roots.push(root);
  const views: string[] = [];
  const labels: string[] = [];
  const observer = new MutationObserver(() => {
    const view = root.querySelector(".popup > *")?.className ?? "";
    if (views[views.length - 1] !== view) views.push(view);
    const label = root.querySelector(".hdr .label")?.textContent;
    if (label && labels[labels.length - 1] !== label) labels.push(label);
  });
  observer.observe(root, { childList: true, subtree: true, characterData: true });
  const started = start_page(root);
  const $ = (sel: string) => root.querySelector<HTMLElement>(sel);
  const $$ = (sel: string) => [...root.querySelectorAll<HTMLElement>(sel)];
  return { started, root, views, labels, $, $$, consoleError, statusCalls: () => ipc.commands("cmd_get_status").length };
}

describe("page start", () => {
  it("listens, then asks for the status before drawing, and draws its first frame with a quick reply", async () => {
    const ipc = new FakeIpc().reply("cmd_get_status", status({ tray: { kind: "Online" } }));
    const page = startPage(ipc);
    expect(page.root.innerHTML).toBe("");

    await act(() => page.started);
    expect(page.views).toEqual(["hdr"]);
    expect(page.$(".hdr .label")!.textContent).toBe("Connected");
    expect(ipc.listenerCount("tray_state_changed")).toBe(1);
    // The status's own calls, in order; the view's listener for account failures
    // registers once it has mounted and takes no part in the first status.
    const statusCalls = ipc.calls.filter((c) => c.args.event !== "account_error");
    expect(statusCalls.map((c) => [c.cmd, c.args.event])).toEqual([
      ["plugin:event|listen", "tray_state_changed"],
      ["cmd_get_status", undefined],
    ]);
  });

  it("draws a quick reply's stored language at once, and detects and stores a missing one", async () => {
    vi.spyOn(window.navigator, "language", "get").mockReturnValue("zh-CN");
    const stored = startPage(new FakeIpc().reply("cmd_get_status", status({ locale: "en" })));
    await act(() => stored.started);
    expect(stored.$(".hdr .label")!.textContent).toBe("Paused");

    const ipc = new FakeIpc().reply("cmd_get_status", status({ locale: null }));
    const detected = startPage(ipc);
    await act(() => detected.started);
    expect(detected.views).toEqual(["hdr"]);
    expect(detected.$(".hdr .label")!.textContent).toBe("已暂停");
    await waitFor(() => expect(ipc.commands("cmd_set_locale").map((c) => c.args)).toEqual([{ locale: "zh" }]));
  });

  it("shows the loading panel while a slow status is awaited, then that same call's reply", async () => {
    const reply = deferred();
    const ipc = new FakeIpc().on("cmd_get_status", () => reply.promise);
    const page = startPage(ipc);
    await act(() => page.started);
    expect(page.root.innerHTML).toBe('<div class="popup"><div class="loading">\u2026</div></div>');

    await waitFor(() => expect(ipc.listenerCount("tray_state_changed")).toBe(1));
    await act(async () => reply.resolve(status({ tray: { kind: "Connecting" } })));
    await waitFor(() => expect(page.$(".hdr .label")?.textContent).toBe("Connecting"));
    expect(page.views).toEqual(["loading", "hdr"]);
    expect(page.statusCalls()).toBe(1);
  });

  it("shows the loading panel at once when the first call fails, and reports it once", async () => {
    const ipc = new FakeIpc().fail("cmd_get_status", "no app state");
    const page = startPage(ipc);
    await act(() => page.started);
    expect(page.$(".loading")).not.toBeNull();
    await waitFor(() => expect(page.consoleError).toHaveBeenCalledWith("get_status failed", "no app state"));
    expect(page.consoleError.mock.calls.filter((c) => c[0] === "get_status failed")).toHaveLength(1);
    expect(page.statusCalls()).toBe(1);
  });
});

// The native side emits a status only when it changes, so an event the page
// misses or lets an older reply override stays wrong on screen until the next
// change.
describe("first status and the first events in any order", () => {
  it.each([0, 1, 5])("shows an event that comes %i ms after the first reply", async (ms) => {
    const ipc = new FakeIpc();
    let current = status({ tray: { kind: "Connecting" } });
    ipc.on("cmd_get_status", () => {
      const reply = current;
      current = status({ tray: { kind: "Online" } });
      setTimeout(() => ipc.emit("tray_state_changed", { kind: "Online" }), ms);
      return reply;
    });
    const page = startPage(ipc);
    // Not inside act(): the view's effects run when the document gets to them,
    // as in the web view, not at once.
    await page.started;
    await waitFor(() => expect(page.$(".hdr .label")?.textContent).toBe("Connected"));
    expect(page.labels).toEqual(["Connecting", "Connected"]);
  });

  it("keeps an event over a reply computed before it and asks once more", async () => {
    const ipc = new FakeIpc();
    const first = deferred();
    let current = status({ tray: { kind: "Connecting" }, base_url: "https://private.example" });
    const computed = current;
    ipc.on("cmd_get_status", () => (ipc.commands("cmd_get_status").length === 1 ? first.promise : current));
    const page = startPage(ipc);
    await waitFor(() => expect(page.statusCalls()).toBe(1));

    current = status({ tray: { kind: "Online" }, base_url: "https://private.example" });
    act(() => ipc.emit("tray_state_changed", { kind: "Online" }));
    await act(() => page.started);
    await waitFor(() => expect(page.$(".hdr .label")?.textContent).toBe("Connected"));
    await act(async () => first.resolve(computed));
    await waitFor(() => expect(page.statusCalls()).toBe(2));
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(page.labels).toEqual(["Connected"]);
    // The rest of the reply is taken (the settings view shows its address).
    await act(async () => page.$(".footer__gear")!.click());
    await waitFor(() => expect((page.$("#server-url") as HTMLInputElement | null)?.value).toBe("https://private.example"));
    expect(page.statusCalls()).toBe(2);
  });

  it("takes a newer reply after an event it disagrees with, once asked again", async () => {
    // A sign-out: the old supervisor's last event comes while the refresh that
    // already sees the signed-out account is under way.
    const ipc = new FakeIpc();
    const signedIn = status({ tray: { kind: "Online" } });
    const signedOut = status({ tray: { kind: "LoggedOut" }, logged_in: false });
    const refresh = deferred();
    let calls = 0;
    ipc.on("cmd_get_status", () => (++calls === 1 ? signedIn : calls === 2 ? refresh.promise : signedOut));
    ipc.on("cmd_logout", () => null);
    const page = startPage(ipc);
    await act(() => page.started);
    expect(page.$(".hdr .label")!.textContent).toBe("Connected");

    await act(async () => page.$$(".actions .btn")[2].click());
    await waitFor(() => expect(calls).toBe(2));
    act(() => ipc.emit("tray_state_changed", { kind: "Paused" }));
    await act(async () => refresh.resolve(signedOut));
    await waitFor(() => expect(page.$(".hdr .label")?.textContent).toBe("Not signed in"));
    expect(page.$$(".actions .btn").map((b) => b.textContent)).toEqual(["Sign in to Corvane"]);
    expect(calls).toBe(3);
  });

  it("keeps an event that came before a failed first reply", async () => {
    const ipc = new FakeIpc();
    const first = deferred();
    ipc.on("cmd_get_status", () => first.promise);
    const page = startPage(ipc);
    await waitFor(() => expect(page.statusCalls()).toBe(1));
    act(() => ipc.emit("tray_state_changed", { kind: "Online" }));
    await act(() => page.started);
    await act(async () => first.reject("no app state"));
    await waitFor(() => expect(page.$(".hdr .label")?.textContent).toBe("Connected"));
    expect(page.consoleError).toHaveBeenCalledWith("get_status failed", "no app state");
  });
});
