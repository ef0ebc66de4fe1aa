import { COMMAND, type ButtonCommand } from "./commands";
import { CLI_BANNER_MAX_HITS, DRAG } from "./constants";
import { IconButton } from "./IconButton";
import { GearIcon } from "./icons";
import { status_dot_classes, status_label, type Texts } from "./texts";
import type { StatusRecord } from "./types";

export interface MainViewProps {
  status: StatusRecord;
  texts: Texts;
  busy: boolean;
  // Why the last sign-in or sign-out failed, until the next command.
  failure?: string | null;
  cliBannerDismissed: boolean;
  onCommand: (cmd: ButtonCommand) => void;
  onDismissBanner: () => void;
  onOpenSettings: () => void;
}

interface ActionButton {
  classes: string;
  text: string;
  cmd: ButtonCommand;
}

function action_buttons(status: StatusRecord, t: Texts): ActionButton[] {
  if (!status.logged_in) {
    return [{ classes: "btn primary", text: t.btn_login, cmd: COMMAND.login }];
  }
  const tail: ActionButton[] = [
    { classes: "btn", text: t.btn_dashboard, cmd: COMMAND.open_dashboard },
    { classes: "btn ghost", text: t.btn_logout, cmd: COMMAND.logout },
  ];
  switch (status.tray.kind) {
    case "Paused":
      return [{ classes: "btn primary", text: t.btn_resume, cmd: COMMAND.resume }, ...tail];
    case "Online":
    case "Connecting":
      return [{ classes: "btn", text: t.btn_pause, cmd: COMMAND.pause }, ...tail];
    case "Error":
      // An Error may be the service refusing the token (it expired or was revoked):
      // signing in again is then the way out, so it is offered beside Reconnect.
      return [
        { classes: "btn primary", text: t.btn_reconnect, cmd: COMMAND.resume },
        { classes: "btn", text: t.btn_login, cmd: COMMAND.login },
        ...tail,
      ];
    default:
      return tail;
  }
}

export function MainView({
  status,
  texts: t,
  busy,
  failure,
  cliBannerDismissed,
  onCommand,
  onDismissBanner,
  onOpenSettings,
}: MainViewProps) {
  const tray = status.tray;
  const hits = Array.isArray(status.cli_hits) ? status.cli_hits : [];
  const listed = hits.slice(0, CLI_BANNER_MAX_HITS);
  const unlisted = hits.length - listed.length;
  const error_message = tray.kind === "Error" && typeof tray.message === "string" ? tray.message : "";

  return (
    <div class="popup">
      <header class="hdr" {...DRAG}>
        <img class="hdr__logo" src="/corvane-mark.svg" alt="Corvane" {...DRAG} />
        <span class="hdr__title" {...DRAG}>
          Corvane
        </span>
        <span class="hdr__spacer" {...DRAG} />
        <span class={status_dot_classes(tray.kind)} {...DRAG} />
        <span class="label" {...DRAG}>
          {status_label(tray.kind, t)}
        </span>
      </header>

      {hits.length > 0 && !cliBannerDismissed && (
        <div class="banner">
          <div class="banner__title">{t.cli_banner_title}</div>
          <div class="banner__body">{t.cli_banner_body}</div>
          <ul class="banner__list">
            {listed.map((hit, i) => (
              <li key={i}>
                <span class="banner__kind">{hit.kind}</span>
                <span class="banner__detail">{hit.detail}</span>
              </li>
            ))}
            {unlisted > 0 && <li class="banner__more">{t.cli_banner_more(unlisted)}</li>}
          </ul>
          <button type="button" class="btn ghost banner__dismiss" onClick={onDismissBanner}>
            {t.cli_banner_dismiss}
          </button>
        </div>
      )}

      {error_message !== "" && <div class="err">{error_message}</div>}
      {failure && failure !== error_message && <div class="err err--failure">{failure}</div>}

      <section class="actions">
        {action_buttons(status, t).map((b) => (
          <button key={b.cmd + b.text} type="button" class={b.classes} disabled={busy} onClick={() => onCommand(b.cmd)}>
            {b.text}
          </button>
        ))}
      </section>

      <footer class="footer">
        <IconButton classes="footer__gear" label={t.settings_open_aria} disabled={busy} onClick={onOpenSettings}>
          <GearIcon />
        </IconButton>
      </footer>
    </div>
  );
}
