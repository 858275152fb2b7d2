import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { CreateScreen } from "../create/CreateScreen";
import { SceneEditor } from "../editor/SceneEditor";
import { ResultScreen } from "../result/ResultScreen";
import { cleanupSession } from "../lib/backend";
import { makeRenderCall, type RenderCall } from "../render-client";
import { loadRenderVideo } from "../renderer";
import { initialState, screenFor, type AppState, type RunBusy, type StatePatch } from "./state";

const defaultRenderCall = makeRenderCall(loadRenderVideo);

export function App({ renderCall = defaultRenderCall }: { renderCall?: RenderCall }) {
  const [state, setState] = useState<AppState>(initialState);
  // Async flows read the state as it is when they resume, not as it was when they began.
  const stateRef = useRef(state);
  useLayoutEffect(() => {
    stateRef.current = state;
  });

  const update = useCallback((patch: StatePatch) => {
    setState((s) => ({ ...s, ...(typeof patch === "function" ? patch(s) : patch) }));
  }, []);

  // A ref, not the state, guards re-entry: two clicks inside one frame must
  // not start two operations.
  const busyRef = useRef(false);
  const runBusy: RunBusy = useCallback(
    async (message, work) => {
      if (busyRef.current) return;
      busyRef.current = true;
      update({ busyMessage: message, error: null });
      try {
        await work();
      } finally {
        busyRef.current = false;
        update({ busyMessage: null });
      }
    },
    [update],
  );

  useEffect(() => {
    const url = state.videoUrl;
    if (!url) return;
    return () => URL.revokeObjectURL(url);
  }, [state.videoUrl]);

  const resetting = useRef(false);
  const reset = useCallback(async () => {
    if (resetting.current) return;
    resetting.current = true;
    try {
      const sessionId = stateRef.current.content?.sessionId;
      if (sessionId !== undefined) {
        try {
          await cleanupSession(sessionId);
        } catch {
          // A workspace that outlives its session costs only disk space.
        }
      }
      setState(initialState());
    } finally {
      resetting.current = false;
    }
  }, []);

  const screen = screenFor(state);
  const mainRef = useRef<HTMLElement>(null);
  const firstScreen = useRef(true);
  useEffect(() => {
    // The create screen puts focus into its title itself; the others take it
    // on the screen so it is not lost with the button that led there.
    if (firstScreen.current) {
      firstScreen.current = false;
      return;
    }
    if (screen !== "create") mainRef.current?.focus({ preventScroll: true });
    window.scrollTo({ top: 0 });
  }, [screen]);

  return (
    <main
      ref={mainRef}
      tabIndex={-1}
      aria-label={screen === "create" ? "Create a video" : screen === "editor" ? "Edit scenes" : "Your video"}
      className="flex min-h-full flex-col bg-background text-foreground outline-none"
    >
      {screen === "create" && <CreateScreen state={state} update={update} runBusy={runBusy} />}
      {screen === "editor" && (
        <SceneEditor
          state={state}
          stateRef={stateRef}
          update={update}
          runBusy={runBusy}
          renderCall={renderCall}
          onBack={reset}
        />
      )}
      {screen === "result" && <ResultScreen state={state} stateRef={stateRef} update={update} runBusy={runBusy} />}
    </main>
  );
}
