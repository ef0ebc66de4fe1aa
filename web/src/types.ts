export type TrayKind = "LoggedOut" | "Paused" | "Connecting" | "Online" | "Error";

export interface TrayState {
  kind: TrayKind;
  message?: string;
}

export interface CliHit {
  kind: string;
  detail: string;
}

export interface StatusRecord {
  tray: TrayState;
  logged_in: boolean;
  cli_hits: CliHit[];
  base_url: string;
  locale: string | null;
}

export type Locale = "en" | "zh";
export type ViewName = "main" | "settings";

export interface ViewSize {
  width: number;
  height: number;
}
