import { emptyOutro, type Outro, type Preview, type TemplateId } from "../lib/records";

/** Everything the page knows; one root owns it and the screens follow from it. */
export interface AppState {
  prompt: string;
  title: string;
  template: TemplateId;
  outro: Outro;
  content: Preview | null;
  videoBlob: Blob | null;
  videoUrl: string | null;
  busyMessage: string | null;
  notice: string | null;
  progress: number;
  error: string | null;
}

export function initialState(): AppState {
  return {
    prompt: "",
    title: "",
    template: "editorial",
    outro: emptyOutro(),
    content: null,
    videoBlob: null,
    videoUrl: null,
    busyMessage: null,
    notice: null,
    progress: 0,
    error: null,
  };
}

export type Screen = "create" | "editor" | "result";

export function screenFor(state: Pick<AppState, "content" | "videoUrl">): Screen {
  if (state.content && state.videoUrl) return "result";
  if (state.content) return "editor";
  return "create";
}

export type StatePatch = Partial<AppState> | ((state: AppState) => Partial<AppState>);
export type UpdateState = (patch: StatePatch) => void;

/** Runs one operation under the busy rule: no second one starts meanwhile. */
export type RunBusy = (message: string, work: () => Promise<void>) => Promise<void>;
