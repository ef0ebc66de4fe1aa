import { error_text, subscribe, type Subscription } from "./bridge";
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

// The page's state setters; they stay the same for the page's whole life.
export interface PageSetters {
  setStatus: (status: StatusRecord) => void;
  setBusy: (busy: boolean) => void;
  setView: (view: ViewName) => void;
  setLocale: (locale: Locale) => void;
}

// What the page shows before its view is mounted, and starts its view with.
export interface PageState {
  status: StatusRecord | null;
  locale: Locale;
}

export interface Controller {
  // Listens for status events and then asks for the status; safe to call again.
  start: () => void;
  // Settles once the first status is known (a reply or an event) or the first
  // status call has failed.
  first_status: Promise<void>;
  current: () => PageState;
  // Hands the page's setters over; until then the controller keeps the state
  // itself, so nothing that arrives before the view is mounted is lost. The
  // returned function takes them back.
  attach: (setters: PageSetters) => () => void;
  // Stops listening for events.
  stop: () => void;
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

function same_tray(a: TrayState, b: TrayState): boolean {
  return a.kind === b.kind && (a.message ?? "") === (b.message ?? "");
}

export function create_controller(): Controller {
  // The state last put on screen (or kept for the view until it mounts); the
  // event listener decides on it without waiting for a render.
  const shown: PageState = { status: null, locale: detect_locale() };
  let setters: PageSetters | null = null;
  // Counts the events taken, so a reply can tell whether one came while it was
  // under way.
  let events_taken = 0;

  let first_known!: () => void;
  const first_status = new Promise<void>((resolve) => {
    first_known = resolve;
  });

  const put_status = (next: StatusRecord): void => {
    shown.status = next;
    setters?.setStatus(next);
    first_known();
  };
  const put_locale = (next: Locale): void => {
    shown.locale = next;
    setters?.setLocale(next);
  };

  const resize_popup = async (size: ViewSize): Promise<void> => {
    try {
      await set_window_size(size.width, size.height);
    } catch (err) {
      console.error("setSize failed", err);
    }
  };

  const refresh_status = async (): Promise<void> => {
    const events_before = events_taken;
    let reply: unknown;
    try {
      reply = await get_status();
    } catch (err) {
      console.error("get_status failed", err);
      first_known();
      return;
    }
    if (!is_status_record(reply)) {
      console.error("get_status failed", "malformed reply", reply);
      first_known();
      return;
    }
    const tray_shown = shown.status?.tray;
    if (events_taken !== events_before && tray_shown) {
      // An event came while this call was under way, and the page cannot tell
      // whether the native side read its status before or after emitting it.
      // The event stays on screen, as every later change comes as an event
      // too; where the two disagree, one more call, made after the event, says
      // which holds.
      put_status({ ...reply, tray: tray_shown });
      if (!same_tray(tray_shown, reply.tray)) void refresh_status();
    } else {
      put_status(reply);
    }
    if (reply.locale === "en" || reply.locale === "zh") {
      put_locale(reply.locale);
      return;
    }
    const detected = detect_locale();
    put_locale(detected);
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
    events_taken += 1;
    const prev = shown.status;
    put_status(prev ? { ...prev, tray: payload } : provisional_status(payload));
    // A sign-out ends the session the record describes; any other status while the
    // record says signed out means a sign-in happened elsewhere (the tray menu).
    if (payload.kind === "LoggedOut" || (prev !== null && !prev.logged_in)) void refresh_status();
  };

  let subscription: Subscription | null = null;
  let stopped = false;
  const start = (): void => {
    if (subscription || stopped) return;
    // Listening first: the status is asked for only once the native side
    // delivers events to the page, so a change it emits after reading the
    // status reaches the page however the two answers are ordered.
    subscription = subscribe(TRAY_STATE_EVENT, on_tray_state);
    subscription.registered.then(
      () => void refresh_status(),
      (err) => {
        console.error(`listen ${TRAY_STATE_EVENT} failed`, err);
        void refresh_status();
      },
    );
  };

  const stop = (): void => {
    if (stopped) return;
    stopped = true;
    setters = null;
    subscription?.cancel();
  };

  const attach = (next: PageSetters): (() => void) => {
    setters = next;
    if (shown.status) next.setStatus(shown.status);
    next.setLocale(shown.locale);
    return () => {
      if (setters === next) setters = null;
    };
  };

  const setBusy = (busy: boolean): void => setters?.setBusy(busy);
  const setView = (view: ViewName): void => setters?.setView(view);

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
    put_locale(next);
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

  return {
    start,
    first_status,
    current: () => ({ ...shown }),
    attach,
    stop,
    run_command,
    save_server,
    change_locale,
    open_settings,
    close_settings,
  };
}
