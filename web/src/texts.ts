import type { Locale, TrayKind } from "./types";

// Set by the build from the same value the native side uses for its default
// base URL, so the hint names the host the client really falls back to.
declare const __CORVANE_DEFAULT_SERVICE_HOST__: string;
export const DEFAULT_SERVICE_HOST: string = __CORVANE_DEFAULT_SERVICE_HOST__;

export const SETTINGS_URL_PLACEHOLDER = "https://corvane.your-company.example";

export const LOCALE_SELECT_LABEL = "中文 / English";

export interface Texts {
  label_logged_out: string;
  label_paused: string;
  label_connecting: string;
  label_online: string;
  label_error: string;
  btn_login: string;
  btn_pause: string;
  btn_resume: string;
  btn_reconnect: string;
  btn_dashboard: string;
  btn_logout: string;
  cli_banner_title: string;
  cli_banner_body: string;
  cli_banner_more: (n: number) => string;
  cli_banner_dismiss: string;
  settings_back_aria: string;
  settings_open_aria: string;
  settings_title: string;
  settings_url_label: string;
  settings_url_placeholder: string;
  settings_url_hint: string;
  settings_save: string;
  settings_cancel: string;
  settings_url_empty: string;
  locale_en: string;
  locale_zh: string;
}

const en: Texts = {
  label_logged_out: "Not signed in",
  label_paused: "Paused",
  label_connecting: "Connecting",
  label_online: "Connected",
  label_error: "Error",
  btn_login: "Sign in to Corvane",
  btn_pause: "Pause",
  btn_resume: "Resume",
  btn_reconnect: "Reconnect",
  btn_dashboard: "Open Dashboard",
  btn_logout: "Sign out",
  cli_banner_title: "\u26a0 An existing corvane-edge CLI install was detected",
  cli_banner_body:
    "Continuing with Corvane Desktop will create a separate connector that runs alongside the CLI. Consider uninstalling the CLI version first:",
  cli_banner_more: (n) => `+ ${n} more\u2026`,
  cli_banner_dismiss: "Got it, continue",
  settings_back_aria: "Back",
  settings_open_aria: "Settings",
  settings_title: "Server settings",
  settings_url_label: "Corvane server URL",
  settings_url_placeholder: SETTINGS_URL_PLACEHOLDER,
  settings_url_hint: `Keep the default for ${DEFAULT_SERVICE_HOST}, or enter your private deployment URL.`,
  settings_save: "Save and re-sign in",
  settings_cancel: "Cancel",
  settings_url_empty: "Address cannot be empty",
  locale_en: "English",
  locale_zh: "中文",
};

const zh: Texts = {
  label_logged_out: "未登录",
  label_paused: "已暂停",
  label_connecting: "连接中",
  label_online: "已连接",
  label_error: "错误",
  btn_login: "登录 Corvane",
  btn_pause: "暂停连接",
  btn_resume: "恢复连接",
  btn_reconnect: "重连",
  btn_dashboard: "打开 Dashboard",
  btn_logout: "退出登录",
  cli_banner_title: "\u26a0 检测到本机已有 corvane-edge CLI 安装",
  cli_banner_body:
    "继续使用 Corvane Desktop 会创建一个独立的连接器\uff0c与 CLI 并行运行\u3002建议先卸载 CLI 版本\uff1a",
  cli_banner_more: (n) => `+ ${n} 项\u2026`,
  cli_banner_dismiss: "知道了\uff0c继续",
  settings_back_aria: "返回",
  settings_open_aria: "设置",
  settings_title: "服务器配置",
  settings_url_label: "Corvane 服务器地址",
  settings_url_placeholder: SETTINGS_URL_PLACEHOLDER,
  settings_url_hint: `保持默认连接 ${DEFAULT_SERVICE_HOST}\uff0c或填写你的私有化部署地址\u3002`,
  settings_save: "保存并重新登录",
  settings_cancel: "取消",
  settings_url_empty: "地址不能为空",
  locale_en: "English",
  locale_zh: "中文",
};

export const TEXTS: Record<string, Texts> = { en, zh };

export function detect_locale(): Locale {
  const lang = typeof navigator === "undefined" ? undefined : navigator.language;
  return typeof lang === "string" && lang.toLowerCase().startsWith("zh") ? "zh" : "en";
}

export function texts_for(locale: string): Texts {
  return Object.prototype.hasOwnProperty.call(TEXTS, locale) ? TEXTS[locale] : en;
}

const LABEL_KEYS: Record<TrayKind, keyof Texts> = {
  LoggedOut: "label_logged_out",
  Paused: "label_paused",
  Connecting: "label_connecting",
  Online: "label_online",
  Error: "label_error",
};

export const STATUS_DOT_CLASSES: Record<TrayKind, string> = {
  LoggedOut: "dot dot--grey",
  Paused: "dot dot--grey",
  Connecting: "dot dot--amber",
  Online: "dot dot--green",
  Error: "dot dot--red",
};

// A kind this page does not know (a newer native side) shows no text rather
// than breaking the render.
export function status_label(kind: string, texts: Texts): string {
  const key = (LABEL_KEYS as Record<string, keyof Texts | undefined>)[kind];
  return key ? (texts[key] as string) : "";
}

export function status_dot_classes(kind: string): string {
  return (STATUS_DOT_CLASSES as Record<string, string | undefined>)[kind] ?? "dot dot--grey";
}
