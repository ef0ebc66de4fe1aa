import { error_text, listen, unlisten } from "./bridge";
import {
  COMMAND,
  get_status,
  run_button_command,
  set_locale,
  set_server,
  set_window_size,
  TRAY_STATE_EVENT,
  type ButtonCommand,
} from "./commands";
import { MAIN_VIEW_SIZE, SETTINGS_VIEW_SIZE } from "./constants";
import { detect_locale } from "./texts";
import type { Locale, StatusRecord, TrayState, ViewName, ViewSize } from "./types";

// The page's state, written only through these; the page passes its state
// setters, which stay the same for its whole life.
export interface PageSetters {
  setStatus: (status: StatusRecord) => void;
  setBusy: (busy: boolean) => void;
  setView: (view: ViewName) => void;
  setLocale: (locale: Locale) => void;
}

export interface Controller {
  // Takes the first status (from `first`, a status call already under way, or
  // from a call of its own) and listens for status events; the returned function
  // stops listening.
  start: (first?: Promise<unknown>) => () => void;
  // Resolves to the failure text of a sign-in or sign-out the native side refused,
  // which the page shows, or null.
  run_command: (cmd: ButtonCommand) => Promise<string | null>;
  save_server: (address: string) => Promise<void>;
  change_locale: (next: Locale) => void;
  open_settings: () => void;
  close_settings: () => void;
}

function is_tray_state(value: unknown): value is TrayState {
  return typeof value === "object" && value !== null && typeof (value as TrayState).kind === "string";
}

export function is_status_record(value: unknown): value is StatusRecord {
  return typeof value === "object" && value !== null && is_tray_state((value as StatusRecord).tray);
}

// Used when an event arrives before the first status reply: only a running
// supervisor emits events, and it runs only for a signed-in user.
function provisional_status(tray: TrayState): StatusRecord {
  return { tray, logged_in: true, cli_hits: [], base_url: "", locale: null };
}

// The commands whose failure the user must see: the account stays as it was and only
// the text says why. The others' failures go to the console.
const SHOWN_FAILURES: ReadonlySet<ButtonCommand> = new Set([COMMAND.login, COMMAND.logout]);

export function create_controller(
  { setStatus, setBusy, setView, setLocale }: PageSetters,
  initial: StatusRecord | null = null,
): Controller {
  // The record last put on screen, for the event listener, which must decide
  // on it without waiting for a render.
  const shown: { status: StatusRecord | null } = { status: initial };
  const put_status = (next: StatusRecord): void => {
    shown.status = next;
    setStatus(next);
  };

  const resize_popup = async (size: ViewSize): Promise<void> => {
    try {
      await set_window_size(size.width, size.height);
    } catch (err) {
      console.error("setSize failed", err);
    }
  };

  const refresh_status = async (pending?: Promise<unknown>): Promise<void> => {
    let reply: unknown;
    try {
      reply = await (pending ?? get_status());
    } catch (err) {
      console.error("get_status failed", err);
      return;
    }
    if (!is_status_record(reply)) {
      console.error("get_status failed", "malformed reply", reply);
      return;
    }
    put_status(reply);
    if (reply.locale === "en" || reply.locale === "zh") {
      setLocale(reply.locale);
      return;
    }
    const detected = detect_locale();
    setLocale(detected);
    try {
      await set_locale(detected);
    } catch (err) {
      console.error("first-launch locale persist failed", err);
    }
  };

  const on_tray_state = (payload: unknown): void => {
    if (!is_tray_state(payload)) {
      console.error(`${TRAY_STATE_EVENT}: ignored malformed payload`, payload);
      return;
    }
    const prev = shown.status;
    put_status(prev ? { ...prev, tray: payload } : provisional_status(payload));
    // A sign-out ends the session the record describes; any other status while the
    // record says signed out means a sign-in happened elsewhere (the tray menu).
    if (payload.kind === "LoggedOut" || (prev !== null && !prev.logged_in)) void refresh_status();
  };

  const start = (first?: Promise<unknown>): (() => void) => {
    void refresh_status(first);
    const registration = listen(TRAY_STATE_EVENT, on_tray_state);
    registration.catch((err) => console.error(`listen ${TRAY_STATE_EVENT} failed`, err));
    return () => {
      registration.then((id) => unlisten(TRAY_STATE_EVENT, id)).catch(() => {});
    };
  };

  const run_command = async (cmd: ButtonCommand): Promise<string | null> => {
    setBusy(true);
    let failure: string | null = null;
    try {
      await run_button_command(cmd);
    } catch (err) {
      console.error(`${cmd} failed`, err);
      if (SHOWN_FAILURES.has(cmd)) failure = error_text(err);
    }
    setBusy(false);
    void refresh_status();
    return failure;
  };

  const save_server = async (address: string): Promise<void> => {
    setBusy(true);
    try {
      await set_server(address);
      setView("main");
      void resize_popup(MAIN_VIEW_SIZE);
      await refresh_status();
    } finally {
      setBusy(false);
    }
  };

  const change_locale = (next: Locale): void => {
    setLocale(next);
    set_locale(next).catch((err) => console.error(`${COMMAND.set_locale} failed`, err));
  };

  const open_settings = (): void => {
    void resize_popup(SETTINGS_VIEW_SIZE);
    setView("settings");
  };

  const close_settings = (): void => {
    setView("main");
    void resize_popup(MAIN_VIEW_SIZE);
  };

  return { start, run_command, save_server, change_locale, open_settings, close_settings };
}
