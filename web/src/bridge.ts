// The page's only way to the native side: the script that the shell injects at
// document start exposes `window.__CORVANE_IPC__`. Everything else in the page
// goes through the functions below, so tests replace that one object; the
// names of the commands it carries live in commands.ts.

export interface CorvaneIpc {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, cb: (payload: unknown) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<unknown>;
}

declare global {
  interface Window {
    __CORVANE_IPC__?: CorvaneIpc;
  }
}

function ipc(): CorvaneIpc {
  const bridge = window.__CORVANE_IPC__;
  if (!bridge) {
    // Opened outside the shell (a plain browser): every call fails the same
    // way a refused command does, so the page keeps working as far as it can.
    throw new Error("command bridge unavailable");
  }
  return bridge;
}

export async function invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return ipc().invoke(cmd, args);
}

// A listener registration: `registered` settles once the native side delivers
// the event to `cb` (or has refused to); after `cancel` nothing more reaches
// `cb`, and the registration is removed from the bridge that made it.
export interface Subscription {
  registered: Promise<void>;
  cancel: () => void;
}

export function subscribe(event: string, cb: (payload: unknown) => void): Subscription {
  let cancelled = false;
  let id: Promise<number>;
  try {
    const bridge = ipc();
    id = bridge.listen(event, (payload) => {
      if (!cancelled) cb(payload);
    });
    const remove = (n: number) => bridge.unlisten(event, n);
    return {
      registered: id.then(() => undefined),
      cancel: () => {
        if (cancelled) return;
        cancelled = true;
        id.then(remove).catch(() => {});
      },
    };
  } catch (err) {
    id = Promise.reject(err);
    return { registered: id.then(() => undefined), cancel: () => {} };
  }
}

// Rejections of the system's own commands are plain texts; anything else
// (an Error thrown by the bridge itself) is shown by its message.
export function error_text(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  return String(err);
}
