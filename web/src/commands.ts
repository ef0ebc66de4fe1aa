import { invoke } from "./bridge";
import type { Locale } from "./types";

// The names the native side answers to, spelled once: every caller names a
// command through COMMAND or one of the functions below.
export const COMMAND = {
  get_status: "cmd_get_status",
  set_locale: "cmd_set_locale",
  set_server: "cmd_set_server",
  login: "cmd_login",
  logout: "cmd_logout",
  pause: "cmd_pause",
  resume: "cmd_resume",
  open_dashboard: "cmd_open_dashboard",
  set_window_size: "plugin:window|set_size",
} as const;

export type CommandName = (typeof COMMAND)[keyof typeof COMMAND];

// The commands a button of the main view runs: no arguments, and the page
// refreshes its status afterwards.
export type ButtonCommand =
  | typeof COMMAND.login
  | typeof COMMAND.logout
  | typeof COMMAND.pause
  | typeof COMMAND.resume
  | typeof COMMAND.open_dashboard;

export const TRAY_STATE_EVENT = "tray_state_changed";

export const POPUP_WINDOW_LABEL = "popup";

export function get_status(): Promise<unknown> {
  return invoke(COMMAND.get_status);
}

export function set_locale(locale: Locale): Promise<unknown> {
  return invoke(COMMAND.set_locale, { locale });
}

export function set_server(address: string): Promise<unknown> {
  return invoke(COMMAND.set_server, { newBaseUrl: address });
}

export function run_button_command(cmd: ButtonCommand): Promise<unknown> {
  return invoke(cmd);
}

export async function set_window_size(width: number, height: number): Promise<void> {
  await invoke(COMMAND.set_window_size, { label: POPUP_WINDOW_LABEL, width, height });
}
