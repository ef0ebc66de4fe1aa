import { render } from "preact";
import { FIRST_STATUS_WAIT_MS } from "./constants";
import { create_controller } from "./controller";
import { PopupApp } from "./PopupApp";

function delay(ms: number): { done: Promise<void>; cancel: () => void } {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const done = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, ms);
  });
  return { done, cancel: () => clearTimeout(timer) };
}

// Starts the page in `root`. The page listens for status events and asks for
// its status before it draws anything, and the first frame shows the status
// when it comes quickly; a slower one gets the loading panel first. Whatever
// arrives before the view is mounted is kept for it.
export async function start_page(root: HTMLElement): Promise<void> {
  const controller = create_controller();
  controller.start();
  const wait = delay(FIRST_STATUS_WAIT_MS);
  await Promise.race([controller.first_status, wait.done]);
  wait.cancel();
  render(<PopupApp controller={controller} />, root);
  // Unmounting on the way out removes the event listener, so the shell does not
  // keep delivering to a page that is gone.
  window.addEventListener("pagehide", () => render(null, root), { once: true });
}
