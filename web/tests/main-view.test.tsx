import { act, fireEvent, waitFor } from "@testing-library/preact";
import { describe, expect, it } from "vitest";
import { deferred, FakeIpc, hits, status } from "./fake-ipc";
import { mountPage, mountWithStatus } from "./mount";

const DASHBOARD = { classes: "btn", text: "Open Dashboard", cmd: "cmd_open_dashboard" };
const SIGN_OUT = { classes: "btn ghost", text: "Sign out", cmd: "cmd_logout" };

describe("start-up", () => {
  it("shows only the loading panel until the first reply", async () => {
    const ipc = new FakeIpc();
    const reply = deferred();
    ipc.on("cmd_get_status", () => reply.promise);
    const page = mountPage(ipc);

    expect(page.container.innerHTML).toBe('<div class="popup"><div class="loading">\u2026</div></div>');
    await waitFor(() => expect(ipc.listenerCount("tray_state_changed")).toBe(1));

    await act(async () => reply.resolve(status({ tray: { kind: "Online" } })));
    await waitFor(() => expect(page.$(".loading")).toBeNull());
    expect(page.$(".hdr .label")!.textContent).toBe("Connected");
  });

  it("stays loading when get_status fails, then builds a provisional status from the first event", async () => {
    const ipc = new FakeIpc().fail("cmd_get_status", "no app state");
    const page = mountPage(ipc);
    await waitFor(() => expect(page.consoleTexts()).toContain("get_status failed"));
    await waitFor(() => expect(ipc.listenerCount("tray_state_changed")).toBe(1));
    expect(page.$(".loading")).not.toBeNull();

    act(() => ipc.emit("tray_state_changed", { kind: "Connecting" }));
    expect(page.$(".hdr .label")!.textContent).toBe("Connecting");
    expect(page.actionButtons().map((b) => b.text)).toEqual(["Pause", "Open Dashboard", "Sign out"]);
    expect(page.$(".banner")).toBeNull();
  });

  it("removes its listener when torn down", async () => {
    const ipc = new FakeIpc().reply("cmd_get_status", status());
    const page = mountPage(ipc);
    await waitFor(() => expect(ipc.listenerCount("tray_state_changed")).toBe(1));
    page.unmount();
    await waitFor(() => expect(ipc.listenerCount("tray_state_changed")).toBe(0));
    expect(ipc.calls.map((c) => c.cmd)).toContain("plugin:event|unlisten");
  });

  it("ignores a failing unlisten", async () => {
    const ipc = new FakeIpc().reply("cmd_get_status", status());
    ipc.unlisten = () => Promise.reject("gone");
    const page = mountPage(ipc);
    await waitFor(() => expect(ipc.listenerCount("tray_state_changed")).toBe(1));
    page.unmount();
    await new Promise((r) => setTimeout(r, 0));
  });
});

describe("header and action buttons by sign-in and status", () => {
  const cases: Array<{
    logged_in: boolean;
    kind: string;
    dot: string;
    label: string;
    buttons: Array<{ classes: string; text: string; cmd: string }>;
  }> = [
    { logged_in: false, kind: "LoggedOut", dot: "dot dot--grey", label: "Not signed in",
      buttons: [{ classes: "btn primary", text: "Sign in to Corvane", cmd: "cmd_login" }] },
    { logged_in: false, kind: "Online", dot: "dot dot--green", label: "Connected",
      buttons: [{ classes: "btn primary", text: "Sign in to Corvane", cmd: "cmd_login" }] },
    { logged_in: true, kind: "Paused", dot: "dot dot--grey", label: "Paused",
      buttons: [{ classes: "btn primary", text: "Resume", cmd: "cmd_resume" }, DASHBOARD, SIGN_OUT] },
    { logged_in: true, kind: "Online", dot: "dot dot--green", label: "Connected",
      buttons: [{ classes: "btn", text: "Pause", cmd: "cmd_pause" }, DASHBOARD, SIGN_OUT] },
    { logged_in: true, kind: "Connecting", dot: "dot dot--amber", label: "Connecting",
      buttons: [{ classes: "btn", text: "Pause", cmd: "cmd_pause" }, DASHBOARD, SIGN_OUT] },
    { logged_in: true, kind: "Error", dot: "dot dot--red", label: "Error",
      buttons: [{ classes: "btn primary", text: "Reconnect", cmd: "cmd_resume" },
        { classes: "btn", text: "Sign in to Corvane", cmd: "cmd_login" }, DASHBOARD, SIGN_OUT] },
    { logged_in: true, kind: "LoggedOut", dot: "dot dot--grey", label: "Not signed in",
      buttons: [DASHBOARD, SIGN_OUT] },
  ];

  it.each(cases)("logged_in=$logged_in kind=$kind", async ({ logged_in, kind, dot, label, buttons }) => {
    const { ipc, $, $$, actionButtons } = await mountWithStatus({ logged_in, tray: { kind } });

    expect($(".hdr span[class^='dot']")!.className).toBe(dot);
    expect($(".hdr .label")!.textContent).toBe(label);
    expect(actionButtons().map(({ classes, text }) => ({ classes, text }))).toEqual(
      buttons.map(({ classes, text }) => ({ classes, text })),
    );

    // Each button runs its own command with an empty argument object.
    for (const [i, b] of buttons.entries()) {
      await act(async () => {
        fireEvent.click($$(".actions button")[i]);
      });
      await waitFor(() => expect(($$(".actions button")[i] as HTMLButtonElement).disabled).toBe(false));
      expect(ipc.commands(b.cmd).at(-1)!.args).toEqual({});
    }
    expect(ipc.commands().filter((c) => c.cmd.startsWith("cmd_") && c.cmd !== "cmd_get_status").map((c) => c.cmd)).toEqual(
      buttons.map((b) => b.cmd),
    );
  });

  it("marks the header and its five elements as the drag region", async () => {
    const { $, $$ } = await mountWithStatus({ tray: { kind: "Online" } });
    const hdr = $(".hdr")!;
    expect(hdr.hasAttribute("data-corvane-drag-region")).toBe(true);
    expect([...hdr.children].map((e) => [e.className, e.hasAttribute("data-corvane-drag-region")])).toEqual([
      ["hdr__logo", true],
      ["hdr__title", true],
      ["hdr__spacer", true],
      ["dot dot--green", true],
      ["label", true],
    ]);
    expect((hdr.children[0] as HTMLImageElement).getAttribute("src")).toBe("/corvane-mark.svg");
    expect((hdr.children[0] as HTMLImageElement).alt).toBe("Corvane");
    expect($$(".popup > *").map((e) => e.className)).toEqual(["hdr", "actions", "footer"]);
  });
});

describe("error box", () => {
  const cases = [
    { name: "message with line breaks", logged_in: true, tray: { kind: "Error", message: "exit code: 2\nline two" }, box: "exit code: 2\nline two", first: "Reconnect" },
    { name: "empty message", logged_in: true, tray: { kind: "Error", message: "" }, box: null, first: "Reconnect" },
    { name: "missing message", logged_in: true, tray: { kind: "Error" }, box: null, first: "Reconnect" },
    { name: "signed out with a message", logged_in: false, tray: { kind: "Error", message: "boom" }, box: "boom", first: "Sign in to Corvane" },
    { name: "message on another kind", logged_in: true, tray: { kind: "Online", message: "stale" }, box: null, first: "Pause" },
  ];

  it.each(cases)("$name", async ({ logged_in, tray, box, first }) => {
    const { $, actionButtons } = await mountWithStatus({ logged_in, tray });
    expect($(".err")?.textContent ?? null).toBe(box);
    expect(actionButtons()[0].text).toBe(first);
  });
});

describe("CLI-install banner", () => {
  const cases = [
    { n: 0, locale: "en", items: 0, more: null },
    { n: 4, locale: "en", items: 4, more: null },
    { n: 5, locale: "en", items: 4, more: "+ 1 more\u2026" },
    { n: 6, locale: "en", items: 4, more: "+ 2 more\u2026" },
    { n: 7, locale: "en", items: 4, more: "+ 3 more\u2026" },
    { n: 7, locale: "zh", items: 4, more: "+ 3 项\u2026" },
  ];

  it.each(cases)("$n findings ($locale)", async ({ n, locale, items, more }) => {
    const found = hits(n);
    const { $, $$ } = await mountWithStatus({ cli_hits: found, locale });
    if (n === 0) {
      expect($(".banner")).toBeNull();
      return;
    }
    expect($$(".banner > *").map((e) => e.className)).toEqual([
      "banner__title", "banner__body", "banner__list", "btn ghost banner__dismiss",
    ]);
    const listed = $$(".banner__list li:not(.banner__more)");
    expect(listed).toHaveLength(items);
    expect(listed.map((li) => [li.querySelector(".banner__kind")!.textContent, li.querySelector(".banner__detail")!.textContent])).toEqual(
      found.slice(0, items).map((h) => [h.kind, h.detail]),
    );
    expect($(".banner__more")?.textContent ?? null).toBe(more);
    // The banner sits between the header and the actions.
    expect($$(".popup > *").map((e) => e.className)).toEqual(["hdr", "banner", "actions", "footer"]);
  });

  it("stays dismissed when later replies bring new findings, and dismissing works while busy", async () => {
    const ipc = new FakeIpc();
    let current = status({ cli_hits: hits(2) });
    ipc.on("cmd_get_status", () => current);
    const pause = deferred();
    ipc.on("cmd_pause", () => pause.promise);
    const { $ } = await mountWithStatus({}, ipc);

    act(() => ipc.emit("tray_state_changed", { kind: "Online" }));
    fireEvent.click($(".actions .btn")!); // pause, left pending: the page is busy
    const dismiss = $(".banner__dismiss") as HTMLButtonElement;
    expect(dismiss.disabled).toBe(false);
    fireEvent.click(dismiss);
    expect($(".banner")).toBeNull();

    current = status({ cli_hits: hits(6) });
    await act(async () => pause.resolve(null));
    await waitFor(() => expect(ipc.commands("cmd_get_status").length).toBeGreaterThanOrEqual(2));
    act(() => ipc.emit("tray_state_changed", { kind: "LoggedOut" }));
    await waitFor(() => expect(ipc.commands("cmd_get_status").length).toBeGreaterThanOrEqual(3));
    expect($(".banner")).toBeNull();
  });
});

describe("status events", () => {
  it("replace only the tray of the last reply", async () => {
    const { ipc, $, actionButtons } = await mountWithStatus({
      logged_in: true, tray: { kind: "Paused" }, cli_hits: hits(1), base_url: "https://a.example",
    });
    const before = ipc.commands("cmd_get_status").length;
    act(() => ipc.emit("tray_state_changed", { kind: "Error", message: "signal: 9 (SIGKILL)" }));
    expect($(".hdr .label")!.textContent).toBe("Error");
    expect($(".err")!.textContent).toBe("signal: 9 (SIGKILL)");
    expect($(".banner")).not.toBeNull();
    expect(actionButtons().map((b) => b.text)).toEqual(["Reconnect", "Sign in to Corvane", "Open Dashboard", "Sign out"]);
    await new Promise((r) => setTimeout(r, 0));
    expect(ipc.commands("cmd_get_status")).toHaveLength(before);
  });

  it("refresh the whole status after LoggedOut", async () => {
    const ipc = new FakeIpc();
    let current = status({ logged_in: true, tray: { kind: "Online" } });
    ipc.on("cmd_get_status", () => current);
    const { $, actionButtons } = await mountWithStatus({}, ipc);

    current = status({ logged_in: false, tray: { kind: "LoggedOut" } });
    act(() => ipc.emit("tray_state_changed", { kind: "LoggedOut" }));
    // Until the refresh answers, the old "logged_in" stays: dashboard and sign-out only.
    expect(actionButtons().map((b) => b.text)).toEqual(["Open Dashboard", "Sign out"]);
    await waitFor(() => expect(actionButtons().map((b) => b.text)).toEqual(["Sign in to Corvane"]));
    expect($(".hdr .label")!.textContent).toBe("Not signed in");
  });

  it("refresh the whole status when a signed-out page sees a sign-in made elsewhere", async () => {
    const ipc = new FakeIpc();
    let current = status({ logged_in: false, tray: { kind: "LoggedOut" } });
    ipc.on("cmd_get_status", () => current);
    const { actionButtons } = await mountWithStatus({}, ipc);
    expect(actionButtons().map((b) => b.text)).toEqual(["Sign in to Corvane"]);
    const before = ipc.commands("cmd_get_status").length;

    // The tray menu signed in: only the supervisor's events reach the page.
    current = status({ logged_in: true, tray: { kind: "Connecting" } });
    act(() => ipc.emit("tray_state_changed", { kind: "Connecting" }));
    await waitFor(() => expect(actionButtons().map((b) => b.text)).toEqual(["Pause", "Open Dashboard", "Sign out"]));
    expect(ipc.commands("cmd_get_status").length).toBeGreaterThan(before);
    act(() => ipc.emit("tray_state_changed", { kind: "Online" }));
    expect(actionButtons().map((b) => b.text)).toEqual(["Pause", "Open Dashboard", "Sign out"]);

    // Once the record says signed in, further events only replace the tray.
    const settled = ipc.commands("cmd_get_status").length;
    act(() => ipc.emit("tray_state_changed", { kind: "Connecting" }));
    await new Promise((r) => setTimeout(r, 0));
    expect(ipc.commands("cmd_get_status")).toHaveLength(settled);
    expect(ipc.commands("cmd_login")).toHaveLength(0);
  });

  it("ignore a payload without a kind", async () => {
    const { ipc, $, consoleTexts } = await mountWithStatus({ tray: { kind: "Online" } });
    act(() => ipc.emit("tray_state_changed", null));
    act(() => ipc.emit("tray_state_changed", { message: "x" }));
    expect($(".hdr .label")!.textContent).toBe("Connected");
    expect(consoleTexts().some((t) => t.includes("malformed"))).toBe(true);
  });
});

describe("button commands", () => {
  it("keep every command button and the gear disabled for a whole sign-in", async () => {
    const ipc = new FakeIpc();
    let current = status({ logged_in: false, tray: { kind: "LoggedOut" }, cli_hits: hits(1) });
    ipc.on("cmd_get_status", () => current);
    const login = deferred();
    ipc.on("cmd_login", () => login.promise);
    const { $, actionButtons } = await mountWithStatus({}, ipc);

    fireEvent.click($(".actions .btn")!);
    // Events arriving meanwhile change the buttons; they stay disabled.
    act(() => ipc.emit("tray_state_changed", { kind: "Connecting" }));
    expect(actionButtons().every((b) => b.disabled)).toBe(true);
    expect(($(".footer__gear") as HTMLButtonElement).disabled).toBe(true);
    expect(($(".banner__dismiss") as HTMLButtonElement).disabled).toBe(false);

    current = status({ logged_in: true, tray: { kind: "Online" } });
    await act(async () => login.resolve(null));
    await waitFor(() => expect(actionButtons().map((b) => b.text)).toEqual(["Pause", "Open Dashboard", "Sign out"]));
    expect(actionButtons().some((b) => b.disabled)).toBe(false);
    expect(($(".footer__gear") as HTMLButtonElement).disabled).toBe(false);
    expect(ipc.commands("cmd_login")).toHaveLength(1);
  });

  // A refused sign-in or sign-out leaves the account as it was: only the text says why,
  // so it is shown; the next command clears it.
  it.each([
    { cmd: "cmd_login", logged_in: false, tray: { kind: "LoggedOut" }, index: 0, text: "login was cancelled" },
    { cmd: "cmd_logout", logged_in: true, tray: { kind: "Online" }, index: 2,
      text: "keychain error: couldn't access platform secure storage: locked" },
  ])("show why $cmd failed until the next command", async ({ cmd, logged_in, tray, index, text }) => {
    const ipc = new FakeIpc().fail(cmd, text);
    const { $, $$ } = await mountWithStatus({ logged_in, tray }, ipc);
    await act(async () => {
      fireEvent.click($$(".actions button")[index]);
    });
    await waitFor(() => expect($(".err")?.textContent).toBe(text));

    ipc.reply(cmd, null);
    await act(async () => {
      fireEvent.click($$(".actions button")[index]);
    });
    await waitFor(() => expect(ipc.commands(cmd)).toHaveLength(2));
    await waitFor(() => expect($(".err")).toBeNull());
  });

  it("show a failure of the tray's sign-in that the native side sends as an event", async () => {
    const { ipc, $ } = await mountWithStatus({ logged_in: false, tray: { kind: "LoggedOut" } });
    await waitFor(() => expect(ipc.listenerCount("account_error")).toBe(1));
    act(() => ipc.emit("account_error", { message: "login timed out" }));
    expect($(".err")!.textContent).toBe("login timed out");
    act(() => ipc.emit("account_error", { nothing: true }));
    expect($(".err")!.textContent).toBe("login timed out");
  });

  it("log a failure, re-enable the buttons and refresh", async () => {
    const ipc = new FakeIpc().fail("cmd_open_dashboard", "no browser");
    const { $$, actionButtons, consoleError } = await mountWithStatus({ tray: { kind: "Paused" } }, ipc);
    const refreshes = ipc.commands("cmd_get_status").length;
    ipc.reply("cmd_get_status", status({ tray: { kind: "Paused" } }));

    await act(async () => {
      fireEvent.click($$(".actions .btn")[1]);
    });
    await waitFor(() => expect(ipc.commands("cmd_get_status").length).toBe(refreshes + 1));
    expect(consoleError).toHaveBeenCalledWith("cmd_open_dashboard failed", "no browser");
    expect(actionButtons().every((b) => !b.disabled)).toBe(true);
  });
});
