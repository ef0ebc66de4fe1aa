import { useEffect, useMemo, useState } from "preact/hooks";
import { invoke, listen, set_window_size, unlisten } from "./bridge";
import { MAIN_VIEW_SIZE, SETTINGS_VIEW_SIZE } from "./constants";
import { MainView } from "./MainView";
import { SettingsView } from "./SettingsView";
import { texts_for } from "./texts";
import type { Locale, StatusRecord, TrayState, ViewName, ViewSize } from "./types";

export const TRAY_STATE_EVENT = "tray_state_changed";

export function detect_locale(): Locale {
  const lang = typeof navigator === "undefined" ? undefined : navigator.language;
  return typeof lang === "string" && lang.toLowerCase().startsWith("zh") ? "zh" : "en";
}

function is_tray_state(value: unknown): value is TrayState {
  return typeof value === "object" && value !== null && typeof (value as TrayState).kind === "string";
}

function is_status_record(value: unknown): value is StatusRecord {
  return typeof value === "object" && value !== null && is_tray_state((value as StatusRecord).tray);
}

// Used when an event arrives before the first status reply: only a running
// supervisor emits events, and it runs only for a signed-in user.
function provisional_status(tray: TrayState): StatusRecord {
  return { tray, logged_in: true, cli_hits: [], base_url: "", locale: null };
}

export function PopupApp() {
  const [status, setStatus] = useState<StatusRecord | null>(null);
  const [busy, setBusy] = useState(false);
  const [cliBannerDismissed, setCliBannerDismissed] = useState(false);
  const [view, setView] = useState<ViewName>("main");
  const [locale, setLocale] = useState<Locale>(detect_locale);

  // Every function below touches the state only through its setters, so one
  // set made at mount serves the page's whole life, also from the event
  // listener registered once.
  const app = useMemo(() => {
    // The record last put on screen, for the event listener, which must decide
    // on it without waiting for a render.
    const shown: { status: StatusRecord | null } = { status: null };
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

    const refresh_status = async (): Promise<void> => {
      let reply: unknown;
      try {
        reply = await invoke("cmd_get_status");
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
        await invoke("cmd_set_locale", { locale: detected });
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

    const run_command = async (cmd: string): Promise<void> => {
      setBusy(true);
      try {
        await invoke(cmd);
      } catch (err) {
        console.error(`${cmd} failed`, err);
      }
      setBusy(false);
      void refresh_status();
    };

    const save_server = async (address: string): Promise<void> => {
      setBusy(true);
      try {
        await invoke("cmd_set_server", { newBaseUrl: address });
        setView("main");
        void resize_popup(MAIN_VIEW_SIZE);
        await refresh_status();
      } finally {
        setBusy(false);
      }
    };

    const change_locale = (next: Locale): void => {
      setLocale(next);
      invoke("cmd_set_locale", { locale: next }).catch((err) => console.error("cmd_set_locale failed", err));
    };

    const open_settings = (): void => {
      void resize_popup(SETTINGS_VIEW_SIZE);
      setView("settings");
    };

    const close_settings = (): void => {
      setView("main");
      void resize_popup(MAIN_VIEW_SIZE);
    };

    return { refresh_status, on_tray_state, run_command, save_server, change_locale, open_settings, close_settings };
  }, []);

  useEffect(() => {
    void app.refresh_status();
    const registration = listen(TRAY_STATE_EVENT, app.on_tray_state);
    registration.catch((err) => console.error(`listen ${TRAY_STATE_EVENT} failed`, err));
    return () => {
      registration.then((id) => unlisten(TRAY_STATE_EVENT, id)).catch(() => {});
    };
  }, [app]);

  if (!status) {
    return (
      <div class="popup">
        <div class="loading">{"\u2026"}</div>
      </div>
    );
  }

  const texts = texts_for(locale);
  if (view === "settings") {
    return (
      <SettingsView
        baseUrl={status.base_url}
        locale={locale}
        texts={texts}
        busy={busy}
        onBack={app.close_settings}
        onSave={app.save_server}
        onLocaleChange={app.change_locale}
      />
    );
  }
  return (
    <MainView
      status={status}
      texts={texts}
      busy={busy}
      cliBannerDismissed={cliBannerDismissed}
      onCommand={(cmd) => void app.run_command(cmd)}
      onDismissBanner={() => setCliBannerDismissed(true)}
      onOpenSettings={app.open_settings}
    />
  );
}
