import { act, fireEvent, waitFor } from "@testing-library/preact";
import { describe, expect, it } from "vitest";
import { DEFAULT_SERVICE_HOST } from "../src/texts";
import { deferred, FakeIpc, status } from "./fake-ipc";
import { mountWithStatus } from "./mount";

async function openSettings(reply: Record<string, unknown> = {}, ipc = new FakeIpc()) {
  const page = await mountWithStatus({ base_url: "https://corvane.example", ...reply }, ipc);
  fireEvent.click(page.$(".footer__gear")!);
  await waitFor(() => expect(page.$(".settings")).not.toBeNull());
  const input = () => page.$("#server-url") as HTMLInputElement;
  const type = (text: string) => fireEvent.input(input(), { target: { value: text } });
  const save = async () => {
    await act(async () => {
      fireEvent.click(page.$(".actions .btn.primary")!);
    });
  };
  return { ...page, input, type, save };
}

describe("opening and closing the settings view", () => {
  it("resizes first, then shows the view with the address field focused", async () => {
    const page = await openSettings({ base_url: "https://corvane.example" });
    expect(page.ipc.sizes()).toEqual([[320, 440]]);
    expect(page.ipc.commands("plugin:window|set_size")[0].args).toEqual({ label: "popup", width: 320, height: 440 });
    expect(page.input().value).toBe("https://corvane.example");
    expect(document.activeElement).toBe(page.input());
    expect(page.$$(".popup > *").map((e) => e.className)).toEqual(["hdr", "settings", "actions"]);
    expect(page.$(".footer")).toBeNull();

    const hdr = page.$(".hdr")!;
    expect([...hdr.children].map((e) => [e.className, e.hasAttribute("data-corvane-drag-region")])).toEqual([
      ["hdr__back", false],
      ["hdr__title", true],
      ["hdr__spacer", true],
    ]);
    expect(hdr.hasAttribute("data-corvane-drag-region")).toBe(true);
    expect(page.$(".hdr__back")!.getAttribute("aria-label")).toBe("Back");
    expect(page.$(".hdr__title")!.textContent).toBe("Server settings");
  });

  it("keeps the typed text when the status changes meanwhile", async () => {
    const page = await openSettings();
    page.type("https://typed.example");
    act(() => page.ipc.emit("tray_state_changed", { kind: "Online" }));
    expect(page.input().value).toBe("https://typed.example");
  });

  it.each([
    ["back", ".hdr__back"],
    ["cancel", ".actions .btn.ghost"],
  ])("%s returns to the main view at the main size and drops the typed text", async (_name, selector) => {
    const page = await openSettings();
    page.type("   ");
    await page.save();
    expect(page.$(".settings__err")).not.toBeNull();
    page.type("https://typed.example");

    fireEvent.click(page.$(selector)!);
    await waitFor(() => expect(page.$(".footer")).not.toBeNull());
    expect(page.ipc.sizes().slice(-1)).toEqual([[320, 300]]);

    fireEvent.click(page.$(".footer__gear")!);
    await waitFor(() => expect(page.$(".settings")).not.toBeNull());
    expect(page.input().value).toBe("https://corvane.example");
    expect(page.$(".settings__err")).toBeNull();
  });

  it("survives hiding and showing the window without a reload or refresh", async () => {
    const page = await openSettings();
    page.type("https://half-typed");
    const callsBefore = page.ipc.calls.length;

    for (const state of ["hidden", "visible"]) {
      Object.defineProperty(document, "visibilityState", { value: state, configurable: true });
      document.dispatchEvent(new Event("visibilitychange"));
      window.dispatchEvent(new Event(state === "hidden" ? "blur" : "focus"));
    }
    await new Promise((r) => setTimeout(r, 0));

    expect(page.$(".settings")).not.toBeNull();
    expect(page.input().value).toBe("https://half-typed");
    expect(page.ipc.calls.length).toBe(callsBefore);
    expect(page.ipc.sizes()).toEqual([[320, 440]]);
  });
});

describe("saving the server address", () => {
  it.each([
    ["empty", "", "en", "Address cannot be empty"],
    ["blank", "  \t ", "en", "Address cannot be empty"],
    ["blank (zh)", "   ", "zh", "地址不能为空"],
  ])("rejects an %s address on the page", async (_name, text, locale, message) => {
    const page = await openSettings({ locale });
    page.type(text);
    await page.save();
    expect(page.$(".err.settings__err")!.textContent).toBe(message);
    expect(page.ipc.commands("cmd_set_server")).toHaveLength(0);
  });

  it("sends the trimmed address, stays busy until the refresh, then shows the main view", async () => {
    const ipc = new FakeIpc();
    const setServer = deferred();
    const refresh = deferred();
    let refreshes = 0;
    ipc.on("cmd_get_status", () => (++refreshes === 1 ? status() : refresh.promise));
    ipc.on("cmd_set_server", () => setServer.promise);
    const page = await openSettings({}, ipc);

    page.type("  https://corvane.acme.example \n");
    await page.save();
    expect(ipc.commands("cmd_set_server").map((c) => c.args)).toEqual([{ newBaseUrl: "https://corvane.acme.example" }]);
    expect(page.$$(".settings button, .actions button, #server-url, #locale-select").every((e) => (e as HTMLButtonElement).disabled)).toBe(true);

    await act(async () => setServer.resolve(null));
    await waitFor(() => expect(page.$(".footer")).not.toBeNull());
    expect(ipc.sizes()).toEqual([[320, 440], [320, 300]]);
    // The refresh that follows the save is still running: the page stays busy.
    await waitFor(() => expect(refreshes).toBe(2));
    expect((page.$(".footer__gear") as HTMLButtonElement).disabled).toBe(true);

    await act(async () => refresh.resolve(status({ logged_in: false, tray: { kind: "LoggedOut" }, base_url: "https://corvane.acme.example" })));
    await waitFor(() => expect((page.$(".footer__gear") as HTMLButtonElement).disabled).toBe(false));
    expect(page.actionButtons().map((b) => b.text)).toEqual(["Sign in to Corvane"]);
  });

  it("shows a rejection unchanged and keeps the view, the text and the size", async () => {
    const rejection = "地址必须以 http:// 或 https:// 开头";
    const ipc = new FakeIpc().fail("cmd_set_server", rejection);
    const page = await openSettings({}, ipc);
    page.type("ftp://x");
    await page.save();

    await waitFor(() => expect(page.$(".err.settings__err")!.textContent).toBe(rejection));
    expect(page.$(".settings")).not.toBeNull();
    expect(page.input().value).toBe("ftp://x");
    expect(ipc.sizes()).toEqual([[320, 440]]);
    expect((page.$(".actions .btn.primary") as HTMLButtonElement).disabled).toBe(false);

    // A later successful save clears the error on its way.
    ipc.reply("cmd_set_server", null);
    page.type("https://ok.example");
    await page.save();
    await waitFor(() => expect(page.$(".footer")).not.toBeNull());
  });
});

describe("language", () => {
  it("offers the same selector label and option texts in both languages", async () => {
    for (const locale of ["en", "zh"]) {
      const page = await openSettings({ locale });
      expect(page.$(".settings__label--gap")!.textContent).toBe("中文 / English");
      expect(page.$$("#locale-select option").map((o) => [(o as HTMLOptionElement).value, o.textContent])).toEqual([
        ["en", "English"],
        ["zh", "中文"],
      ]);
      expect((page.$("#locale-select") as HTMLSelectElement).value).toBe(locale);
      page.unmount();
    }
  });

  it("switches every text at once and stores the choice", async () => {
    const page = await openSettings({ locale: "en" });
    expect(page.$(".settings__hint")!.textContent).toBe(
      `Keep the default for ${DEFAULT_SERVICE_HOST}, or enter your private deployment URL.`,
    );
    fireEvent.change(page.$("#locale-select")!, { target: { value: "zh" } });
    expect(page.$(".hdr__title")!.textContent).toBe("服务器配置");
    expect(page.$(".actions .btn.primary")!.textContent).toBe("保存并重新登录");
    expect(page.$(".settings__hint")!.textContent).toBe(`保持默认连接 ${DEFAULT_SERVICE_HOST}\uff0c或填写你的私有化部署地址\u3002`);
    expect(page.ipc.commands("cmd_set_locale").map((c) => c.args)).toEqual([{ locale: "zh" }]);
  });

  it("keeps a choice that could not be stored until the next refresh", async () => {
    const ipc = new FakeIpc().fail("cmd_set_locale", "disk full").reply("cmd_get_status", status({ locale: "en" }));
    const page = await openSettings({}, ipc);
    fireEvent.change(page.$("#locale-select")!, { target: { value: "zh" } });
    await waitFor(() => expect(page.consoleError).toHaveBeenCalledWith("cmd_set_locale failed", "disk full"));
    expect(page.$(".hdr__title")!.textContent).toBe("服务器配置");

    fireEvent.click(page.$(".hdr__back")!);
    await act(async () => {
      fireEvent.click(page.$(".actions .btn")!); // any command ends with a refresh
    });
    await waitFor(() => expect(page.$(".hdr .label")!.textContent).toBe("Paused"));
  });
});
