import { subscribe } from "./bridge";

// A failed sign-in or sign-out started from the tray menu: the native side has no
// call to answer, so it tells the page with this event, {"message": text}.
export const ACCOUNT_ERROR_EVENT = "account_error";

// Calls `show` with the text of every such failure; the returned function stops.
export function listen_account_errors(show: (text: string) => void): () => void {
  const subscription = subscribe(ACCOUNT_ERROR_EVENT, (payload: unknown) => {
    const message = (payload as { message?: unknown } | null)?.message;
    if (typeof message === "string" && message !== "") show(message);
  });
  subscription.registered.catch((err) => console.error(`listen ${ACCOUNT_ERROR_EVENT} failed`, err));
  return subscription.cancel;
}
