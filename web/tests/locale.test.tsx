import { waitFor } from "@testing-library/preact";
import { describe, expect, it, vi } from "vitest";
import { detect_locale } from "../src/texts";
import { FakeIpc, status } from "./fake-ipc";
import { mountWithStatus } from "./mount";

function browserLanguage(lang: string | undefined) {
  vi.spyOn(window.navigator, "language", "get").mockReturnValue(lang as string);
}

describe("detect_locale", () => {
  it.each([
    ["zh-CN", "zh"],
    ["ZH-tw", "zh"],
    ["zh", "zh"],
    ["en-US", "en"],
    ["fr", "en"],
    ["", "en"],
    [undefined, "en"],
  ])("%s gives %s", (lang, expected) => {
    browserLanguage(lang);
    expect(detect_locale()).toBe(expected);
  });
});

describe("locale of the status reply", () => {
  it.each([
    ["zh", "en-US", "未登录", 0],
    ["en", "zh-CN", "Not signed in", 0],
  ])("a stored %s wins over the browser's %s", async (stored, browser, label, stores) => {
    browserLanguage(browser);
    const { ipc, $ } = await mountWithStatus({ locale: stored, logged_in: false, tray: { kind: "LoggedOut" } });
    await waitFor(() => expect($(".hdr .label")!.textContent).toBe(label));
    expect(ipc.commands("cmd_set_locale")).toHaveLength(stores);
  });

  const unusable: Array<[string, Record<string, unknown>]> = [
    ["null", { locale: null }],
    ["missing", { locale: undefined }],
    ["another text", { locale: "de" }],
  ];
  it.each(unusable)("a %s locale is detected from the browser and stored", async (_name, reply) => {
    browserLanguage("zh-TW");
    const { ipc, $ } = await mountWithStatus({ ...reply, logged_in: false, tray: { kind: "LoggedOut" } });
    await waitFor(() => expect(ipc.commands("cmd_set_locale").map((c) => c.args)).toEqual([{ locale: "zh" }]));
    expect($(".actions .btn")!.textContent).toBe("登录 Corvane");
  });

  it("tries again on every refresh while storing fails", async () => {
    browserLanguage("fr");
    const ipc = new FakeIpc().fail("cmd_set_locale", "io: denied").reply("cmd_get_status", status({ locale: null }));
    const page = await mountWithStatus({}, ipc);
    await waitFor(() => expect(page.consoleError).toHaveBeenCalledWith("first-launch locale persist failed", "io: denied"));
    expect(page.$(".hdr .label")!.textContent).toBe("Paused");

    (page.$(".actions .btn") as HTMLButtonElement).click();
    await waitFor(() => expect(ipc.commands("cmd_set_locale")).toHaveLength(2));
    expect(ipc.commands("cmd_set_locale").map((c) => c.args.locale)).toEqual(["en", "en"]);
  });
});
