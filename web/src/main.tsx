import { render } from "preact";
import { PopupApp } from "./PopupApp";
import "./styles.css";

const root = document.getElementById("root")!;
render(<PopupApp />, root);

// Unmounting on the way out removes the event listener, so the shell does not
// keep delivering to a page that is gone.
window.addEventListener("pagehide", () => render(null, root), { once: true });
