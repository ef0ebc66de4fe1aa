import type { ViewSize } from "./types";

// The main size equals the window's initial size, so the first show needs no resize.
export const MAIN_VIEW_SIZE: ViewSize = { width: 320, height: 300 };
export const SETTINGS_VIEW_SIZE: ViewSize = { width: 320, height: 440 };
export const CLI_BANNER_MAX_HITS = 4;

export const DRAG = { "data-corvane-drag-region": "" } as const;
