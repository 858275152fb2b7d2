// The page's only door to the host. Screens and the renderer call these
// functions; tests swap this module for a fake backend.

export interface StoryreelBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  post(name: string, body: BodyInit, contentType?: string, query?: Record<string, string>): Promise<Response>;
  convertFileSrc(path: string): string;
}

declare global {
  interface Window {
    __STORYREEL__?: StoryreelBridge;
  }
}

function bridge(): StoryreelBridge {
  const b = window.__STORYREEL__;
  if (!b) throw "The Storyreel host is not available";
  return b;
}

export function invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  return bridge().invoke(name, args) as Promise<T>;
}

export function post(name: string, body: BodyInit, contentType?: string, query?: Record<string, string>): Promise<Response> {
  return bridge().post(name, body, contentType, query);
}

export function convertFileSrc(path: string): string {
  return bridge().convertFileSrc(path);
}
