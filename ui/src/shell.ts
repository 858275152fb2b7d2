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

// Dialog and file facilities. Each call goes through the permission grant on
// the host side; a refused call rejects with the shell's message.

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
}

export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

/** Resolves with the picked path, or null when the user cancelled. */
export function openDialog(options: OpenDialogOptions): Promise<string | null> {
  return invoke<string | null>("facility/dialog/open", { options: { ...options } });
}

/** Resolves with the chosen path, or null when the user cancelled. */
export function saveDialog(options: SaveDialogOptions): Promise<string | null> {
  return invoke<string | null>("facility/dialog/save", { options: { ...options } });
}

/** Writes the whole file; the bytes travel as a raw body, never as JSON. */
export async function writeFile(path: string, data: Uint8Array | ArrayBuffer | Blob): Promise<void> {
  const body = data instanceof Blob ? data : new Blob([data as BlobPart]);
  await post("facility/file/write_file", body, "application/octet-stream", { path });
}

export function openUrl(url: string): Promise<void> {
  return invoke<void>("facility/opener/open_url", { url });
}
