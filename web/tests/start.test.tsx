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
  const observer = new MutationObserver(() => {
    const view = root.querySelector(".popup > *")?.className ?? "";
    if (views[views.length - 1] !== view) views.push(view);
  });
  observer.observe(root, { childList: true, subtree: true });
  const started = start_page(root);
  const $ = (sel: string) => root.querySelector<HTMLElement>(sel);
  return { started, root, views, $, consoleError, statusCalls: () => ipc.commands("cmd_get_status").length };
}

describe("page start", () => {
  it("asks for the status before drawing, and draws its first frame with a quick reply", async () => {
    const ipc = new FakeIpc().reply("cmd_get_status", status({ tray: { kind: "Online" } }));
    const page = startPage(ipc);
    expect(page.statusCalls()).toBe(1);
    expect(page.root.innerHTML).toBe("");

    await act(() => page.started);
    expect(page.views).toEqual(["hdr"]);
    expect(page.$(".hdr .label")!.textContent).toBe("Connected");
    await waitFor(() => expect(ipc.listenerCount("tray_state_changed")).toBe(1));
    // The controller takes that reply; it does not ask again.
    expect(page.statusCalls()).toBe(1);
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
