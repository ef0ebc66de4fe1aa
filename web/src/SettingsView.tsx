import { useEffect, useRef, useState } from "preact/hooks";
import { error_text } from "./bridge";
import { DRAG } from "./constants";
import { BackIcon } from "./icons";
import { IconButton } from "./IconButton";
import { LOCALE_SELECT_LABEL, type Texts } from "./texts";
import type { Locale } from "./types";

export interface SettingsViewProps {
  baseUrl: string;
  locale: Locale;
  texts: Texts;
  busy: boolean;
  onBack: () => void;
  onSave: (address: string) => Promise<void>;
  onLocaleChange: (locale: Locale) => void;
}

export function SettingsView({ baseUrl, locale, texts: t, busy, onBack, onSave, onLocaleChange }: SettingsViewProps) {
  // Taken once when the view opens: a status update while the user types
  // must not overwrite the field.
  const [address, setAddress] = useState(baseUrl);
  const [error, setError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    input.current?.focus();
  }, []);

  const save = async () => {
    const trimmed = address.trim();
    if (trimmed === "") {
      setError(t.settings_url_empty);
      return;
    }
    setError(null);
    try {
      await onSave(trimmed);
    } catch (err) {
      setError(error_text(err));
    }
  };

  return (
    <div class="popup">
      <header class="hdr" {...DRAG}>
        <IconButton classes="hdr__back" label={t.settings_back_aria} disabled={busy} onClick={onBack}>
          <BackIcon />
        </IconButton>
        <span class="hdr__title" {...DRAG}>
          {t.settings_title}
        </span>
        <span class="hdr__spacer" {...DRAG} />
      </header>

      <div class="settings">
        <label class="settings__label" for="server-url">
          {t.settings_url_label}
        </label>
        <input
          ref={input}
          id="server-url"
          class="settings__input"
          type="text"
          spellcheck={false}
          autocomplete="off"
          placeholder={t.settings_url_placeholder}
          disabled={busy}
          value={address}
          onInput={(e) => setAddress((e.currentTarget as HTMLInputElement).value)}
        />
        <div class="settings__hint">{t.settings_url_hint}</div>
        {error !== null && <div class="err settings__err">{error}</div>}
        <label class="settings__label settings__label--gap" for="locale-select">
          {LOCALE_SELECT_LABEL}
        </label>
        <select
          id="locale-select"
          class="settings__select"
          value={locale}
          disabled={busy}
          onChange={(e) => onLocaleChange((e.currentTarget as HTMLSelectElement).value as Locale)}
        >
          <option value="en">{t.locale_en}</option>
          <option value="zh">{t.locale_zh}</option>
        </select>
      </div>

      <section class="actions">
        <button type="button" class="btn primary" disabled={busy} onClick={save}>
          {t.settings_save}
        </button>
        <button type="button" class="btn ghost" disabled={busy} onClick={onBack}>
          {t.settings_cancel}
        </button>
      </section>
    </div>
  );
}
