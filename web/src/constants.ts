import type { ViewSize } from "./types";

// The main size equals the window's initial size, so the first show needs no resize.
export const MAIN_VIEW_SIZE: ViewSize = { width: 320, height: 300 };
export const SETTINGS_VIEW_SIZE: ViewSize = { width: 320, height: 440 };
export const CLI_BANNER_MAX_HITS = 4;

export const DRAG = { "data-corvane-drag-region": "" } as const;

// How long the page waits for its first status before it draws the loading
// panel: a status that comes within it is in the first frame.
export const FIRST_STATUS_WAIT_MS = 50;
