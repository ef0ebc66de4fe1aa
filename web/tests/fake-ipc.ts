// A stand-in for the script the shell injects: it records every call, answers
// from per-command handlers and lets a test emit events to the page.
import type { CorvaneIpc } from "../src/bridge";

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

type Handler = (args: Record<string, unknown>) => unknown;

export interface Deferred<T = unknown> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export class FakeIpc implements CorvaneIpc {
  calls: Call[] = [];
  private handlers = new Map<string, Handler>();
  private listeners = new Map<number, { event: string; cb: (payload: unknown) => void }>();
  private nextId = 1;

  // A handler's return value becomes the reply; a thrown value or a rejected
  // promise becomes the command's error. Unhandled commands reply null.
  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  handles(cmd: string): boolean {
    return this.handlers.has(cmd);
  }

  reply(cmd: string, value: unknown): this {
    return this.on(cmd, () => value);
  }

  fail(cmd: string, error: string): this {
    return this.on(cmd, () => Promise.reject(error));
  }

  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args });
    const handler = this.handlers.get(cmd);
    try {
      return Promise.resolve(handler ? handler(args) : null);
    } catch (err) {
      return Promise.reject(err);
    }
  }

  async listen(event: string, cb: (payload: unknown) => void): Promise<number> {
    const id = this.nextId++;
    await this.invoke("plugin:event|listen", { event, handler: id });
    this.listeners.set(id, { event, cb });
    return id;
  }

  async unlisten(event: string, id: number): Promise<unknown> {
    this.listeners.delete(id);
    return this.invoke("plugin:event|unlisten", { event, eventId: id });
  }

  emit(event: string, payload: unknown): void {
    for (const l of this.listeners.values()) if (l.event === event) l.cb(payload);
  }

  listenerCount(event: string): number {
    return [...this.listeners.values()].filter((l) => l.event === event).length;
  }

  commands(name?: string): Call[] {
    return this.calls.filter((c) => !c.cmd.startsWith("plugin:event|") && (name === undefined || c.cmd === name));
  }

  sizes(): Array<[unknown, unknown]> {
    return this.commands("plugin:window|set_size").map((c) => [c.args.width, c.args.height]);
  }
}

export function status(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    tray: { kind: "Paused" },
    logged_in: true,
    cli_hits: [],
    base_url: "https://corvane.example",
    locale: "en",
    ...overrides,
  };
}

export function hits(n: number): Array<{ kind: string; detail: string }> {
  const kinds = ["binary", "config", "autostart"];
  return Array.from({ length: n }, (_, i) => ({ kind: kinds[i % 3], detail: `/usr/local/bin/corvane-edge-${i}` }));
}
