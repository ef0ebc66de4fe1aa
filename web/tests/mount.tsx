import { cleanup, render, waitFor } from "@testing-library/preact";
import { afterEach, vi } from "vitest";
import { PopupApp } from "../src/PopupApp";
import { FakeIpc, status } from "./fake-ipc";

afterEach(() => {
  cleanup();
  delete window.__CORVANE_IPC__;
});

export function mountPage(ipc: FakeIpc) {
  window.__CORVANE_IPC__ = ipc;
  const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
  const result = render(<PopupApp />);
  const $ = (sel: string) => result.container.querySelector<HTMLElement>(sel);
  const $$ = (sel: string) => [...result.container.querySelectorAll<HTMLElement>(sel)];
  const actionButtons = () =>
    $$(".actions button").map((b) => ({ classes: b.className, text: b.textContent, disabled: (b as HTMLButtonElement).disabled }));
  const consoleTexts = () => consoleError.mock.calls.map((c) => String(c[0]));
  return { ...result, $, $$, actionButtons, consoleError, consoleTexts };
}

// Mounts with a status reply and waits for the main view.
export async function mountWithStatus(reply: Record<string, unknown>, ipc = new FakeIpc()) {
  if (!ipc.handles("cmd_get_status")) ipc.reply("cmd_get_status", status(reply));
  const page = mountPage(ipc);
  await waitFor(() => {
    if (!page.$(".hdr")) throw new Error("main view not shown");
  });
  return { ipc, ...page };
}
