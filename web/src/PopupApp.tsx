import { useEffect, useMemo, useState } from "preact/hooks";
import { listen_account_errors } from "./account_error";
import { create_controller, type Controller } from "./controller";
import { MainView } from "./MainView";
import { SettingsView } from "./SettingsView";
import { texts_for } from "./texts";
import type { Locale, StatusRecord, ViewName } from "./types";

// `controller` is the page's, started before the first render (see start.tsx);
// without one the page makes and starts its own when it mounts.
export function PopupApp({ controller }: { controller?: Controller }) {
  // The controller touches the state only through its setters, so one made at
  // mount serves the page's whole life, also from the event listener
  // registered once.
  const app = useMemo(() => controller ?? create_controller(), []);
  const [status, setStatus] = useState<StatusRecord | null>(() => app.current().status);
  const [busy, setBusy] = useState(false);
  // Why the last sign-in or sign-out failed, from the page's own call or the tray's.
  const [failure, setFailure] = useState<string | null>(null);
  const [cliBannerDismissed, setCliBannerDismissed] = useState(false);
  const [view, setView] = useState<ViewName>("main");
  const [locale, setLocale] = useState<Locale>(() => app.current().locale);

  useEffect(() => {
    app.start();
    const detach = app.attach({ setStatus, setBusy, setView, setLocale });
    return () => {
      detach();
      app.stop();
    };
  }, [app]);
  useEffect(() => listen_account_errors(setFailure), []);
  // A sign-in that succeeded after the failure (the agent starting) makes it old news.
  const kind = status?.tray.kind;
  useEffect(() => {
    if (kind === "Connecting" || kind === "Online") setFailure(null);
  }, [kind]);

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
      failure={failure}
      onCommand={(cmd) => {
        setFailure(null);
        void app.run_command(cmd).then(setFailure);
      }}
      onDismissBanner={() => setCliBannerDismissed(true)}
      onOpenSettings={app.open_settings}
    />
  );
}
