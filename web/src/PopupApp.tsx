import { useEffect, useMemo, useState } from "preact/hooks";
import { listen_account_errors } from "./account_error";
import { create_controller, is_status_record } from "./controller";
import { MainView } from "./MainView";
import { SettingsView } from "./SettingsView";
import { detect_locale, texts_for } from "./texts";
import type { Locale, StatusRecord, ViewName } from "./types";

// The page's first status call, asked before the page first renders: `call` is
// the call itself, `early` its reply when it came within the wait for it.
export interface FirstStatus {
  call: Promise<unknown>;
  early?: unknown;
}

function first_record(first: FirstStatus | undefined): StatusRecord | null {
  return first && is_status_record(first.early) ? first.early : null;
}

export function PopupApp({ first }: { first?: FirstStatus }) {
  const [status, setStatus] = useState<StatusRecord | null>(() => first_record(first));
  const [busy, setBusy] = useState(false);
  // Why the last sign-in or sign-out failed, from the page's own call or the tray's.
  const [failure, setFailure] = useState<string | null>(null);
  const [cliBannerDismissed, setCliBannerDismissed] = useState(false);
  const [view, setView] = useState<ViewName>("main");
  const [locale, setLocale] = useState<Locale>(() => {
    const stored = first_record(first)?.locale;
    return stored === "en" || stored === "zh" ? stored : detect_locale();
  });

  // The controller touches the state only through its setters, so one made at
  // mount serves the page's whole life, also from the event listener
  // registered once. It takes the first status from the call already made; a
  // reply already shown is put again unchanged, which draws nothing new.
  const app = useMemo(() => create_controller({ setStatus, setBusy, setView, setLocale }, first_record(first)), []);

  useEffect(() => app.start(first?.call), [app]);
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
      failure={failure}
      cliBannerDismissed={cliBannerDismissed}
      onCommand={(cmd) => {
        setFailure(null);
        void app.run_command(cmd).then(setFailure);
      }}
      onDismissBanner={() => setCliBannerDismissed(true)}
      onOpenSettings={app.open_settings}
    />
  );
}
