import { render } from "preact";
import { get_status } from "./commands";
import { FIRST_STATUS_WAIT_MS } from "./constants";
import { PopupApp, type FirstStatus } from "./PopupApp";

// The reply of `call` when it comes within `ms`; nothing when it fails or is later.
function reply_within(call: Promise<unknown>, ms: number): Promise<{ reply: unknown } | undefined> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(undefined), ms);
    call.then(
      (reply) => {
        clearTimeout(timer);
        resolve({ reply });
      },
      () => {
        clearTimeout(timer);
        resolve(undefined);
      },
    );
  });
}

// Starts the page in `root`. The status is asked for at once, and the first
// frame shows it when it comes quickly; a slower one gets the loading panel
// first. The page's controller takes the same call's outcome either way (and
// reports its failure).
export async function start_page(root: HTMLElement): Promise<void> {
  const first: FirstStatus = { call: get_status() };
  const early = await reply_within(first.call, FIRST_STATUS_WAIT_MS);
  if (early) first.early = early.reply;
  render(<PopupApp first={first} />, root);
  // Unmounting on the way out removes the event listener, so the shell does not
  // keep delivering to a page that is gone.
  window.addEventListener("pagehide", () => render(null, root), { once: true });
}
