// A 2D context that records what a drawer does, with the drawing state in
// force at each call, so tests can compare frames against the layout tables.

import type { FrameContext, FrameImage } from "../types";

interface State {
  globalAlpha: number;
  fillStyle: string;
  strokeStyle: string;
  font: string;
  lineWidth: number;
  textAlign: CanvasTextAlign;
  dx: number;
  dy: number;
  clips: string[];
}

export interface Draw {
  op: "fillRect" | "strokeRect" | "fillText" | "drawImage" | "stroke";
  /** Position and size with the current translation applied. */
  x: number;
  y: number;
  w?: number;
  h?: number;
  text?: string;
  image?: FrameImage;
  path?: string[];
  alpha: number;
  fill: string;
  stroke: string;
  font: string;
  lineWidth: number;
  align: CanvasTextAlign;
  /** Clip paths in force, outermost first. */
  clips: string[];
  /** Save depth at the time of the call. */
  depth: number;
}

/** Text width in this fake: half the font size per character. */
export function fakeTextWidth(text: string, font: string): number {
  const size = Number(/(\d+(?:\.\d+)?)px/.exec(font)?.[1] ?? 10);
  return Array.from(text).length * size * 0.5;
}

export class RecordingContext {
  readonly canvas: { width: number; height: number };
  readonly draws: Draw[] = [];
  saves = 0;
  restores = 0;
  private state: State = {
    globalAlpha: 1,
    fillStyle: "#000000",
    strokeStyle: "#000000",
    font: "10px sans-serif",
    lineWidth: 1,
    textAlign: "start",
    dx: 0,
    dy: 0,
    clips: [],
  };
  private stack: State[] = [];
  private path: string[] = [];

  constructor(width = 720, height = 1280) {
    this.canvas = { width, height };
  }

  get globalAlpha() { return this.state.globalAlpha; }
  set globalAlpha(v: number) { if (Number.isFinite(v) && v >= 0 && v <= 1) this.state.globalAlpha = v; }
  get fillStyle() { return this.state.fillStyle; }
  set fillStyle(v: string) { this.state.fillStyle = v; }
  get strokeStyle() { return this.state.strokeStyle; }
  set strokeStyle(v: string) { this.state.strokeStyle = v; }
  get font() { return this.state.font; }
  set font(v: string) { this.state.font = v; }
  get lineWidth() { return this.state.lineWidth; }
  set lineWidth(v: number) { this.state.lineWidth = v; }
  get textAlign() { return this.state.textAlign; }
  set textAlign(v: CanvasTextAlign) { this.state.textAlign = v; }

  save() { this.saves++; this.stack.push({ ...this.state, clips: [...this.state.clips] }); }
  restore() { this.restores++; const s = this.stack.pop(); if (s) this.state = s; }
  translate(x: number, y: number) { this.state.dx += x; this.state.dy += y; }

  beginPath() { this.path = []; }
  rect(x: number, y: number, w: number, h: number) { this.path.push(`rect ${this.at(x, y)} ${w} ${h}`); }
  moveTo(x: number, y: number) { this.path.push(`M ${this.at(x, y)}`); }
  lineTo(x: number, y: number) { this.path.push(`L ${this.at(x, y)}`); }
  arc(x: number, y: number, r: number, a0: number, a1: number) { this.path.push(`arc ${this.at(x, y)} ${r} ${a0} ${+a1.toFixed(6)}`); }
  clip() { this.state.clips.push(this.path.join(" ")); }
  stroke() { this.record({ op: "stroke", x: 0, y: 0, path: [...this.path] }); }

  fillRect(x: number, y: number, w: number, h: number) { this.record({ op: "fillRect", ...this.shift(x, y), w, h }); }
  strokeRect(x: number, y: number, w: number, h: number) { this.record({ op: "strokeRect", ...this.shift(x, y), w, h }); }
  fillText(text: string, x: number, y: number) { this.record({ op: "fillText", ...this.shift(x, y), text }); }
  drawImage(image: FrameImage, x: number, y: number, w: number, h: number) {
    this.record({ op: "drawImage", ...this.shift(x, y), w, h, image });
  }
  measureText(text: string) { return { width: fakeTextWidth(text, this.state.font) } as TextMetrics; }

  /** Draws that leave a mark (opacity above 0). */
  visible(): Draw[] { return this.draws.filter((d) => d.alpha > 0); }

  private at(x: number, y: number) { return `${x + this.state.dx},${y + this.state.dy}`; }
  private shift(x: number, y: number) { return { x: x + this.state.dx, y: y + this.state.dy }; }
  private record(d: Pick<Draw, "op" | "x" | "y"> & Partial<Draw>) {
    const s = this.state;
    this.draws.push({
      alpha: s.globalAlpha, fill: s.fillStyle, stroke: s.strokeStyle, font: s.font, lineWidth: s.lineWidth,
      align: s.textAlign, clips: [...s.clips], depth: this.stack.length, ...d,
    });
  }
}

export function recordingContext(width?: number, height?: number): RecordingContext & FrameContext {
  return new RecordingContext(width, height) as RecordingContext & FrameContext;
}

/** A stand-in decoded image of a given natural size. */
export function fakeImage(width: number, height: number, name = `${width}x${height}`): FrameImage {
  return { width, height, name } as unknown as FrameImage;
}
