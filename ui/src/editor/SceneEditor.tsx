import { Fragment, useCallback, type FormEvent, type RefObject } from "react";
import { ArrowLeft, FileText, Loader2, Play } from "lucide-react";
import { Alert } from "../components/alert";
import { Button } from "../components/button";
import { Progress } from "../components/progress";
import type { AppState, RunBusy, UpdateState } from "../app/state";
import { searchSceneImages } from "../lib/backend";
import { errorText } from "../lib/error-text";
import { MAX_SCENES, type Outro, type Preview, type Scene } from "../lib/records";
import type { RenderCall } from "../render-client";
import { AddSceneDivider } from "./AddSceneDivider";
import { OutroEditor } from "./OutroEditor";
import { SceneCard } from "./SceneCard";
import { deleteScene, hasBlankScene, insertScene, newScene, replaceScene, withFoundImages } from "./scenes";

export const BLANK_SCENE_ERROR = "Every scene needs a headline and narration before rendering.";

export interface SceneEditorProps {
  state: AppState;
  stateRef: RefObject<AppState>;
  update: UpdateState;
  runBusy: RunBusy;
  renderCall: RenderCall;
  onBack: () => void;
}

export function SceneEditor({ state, stateRef, update, runBusy, renderCall, onBack }: SceneEditorProps) {
  const content = state.content as Preview;
  const busy = state.busyMessage !== null;
  const scenes = content.scenes;
  const atLimit = scenes.length >= MAX_SCENES;

  const setScenes = useCallback(
    (edit: (scenes: Scene[]) => Scene[]) =>
      update((s) => (s.content ? { content: { ...s.content, scenes: edit(s.content.scenes) } } : {})),
    [update],
  );

  function addScene(position: number) {
    const scene = newScene();
    setScenes((list) => insertScene(list, position, scene));
    requestAnimationFrame(() => document.getElementById(`headline-${scene.id}`)?.focus());
  }

  function removeScene(id: string) {
    setScenes((list) => deleteScene(list, id));
    update({ error: null });
  }

  function findImages(id: string) {
    return runBusy("Finding new images…", async () => {
      const current = stateRef.current.content;
      const scene = current?.scenes.find((s) => s.id === id);
      if (!current || !scene) return;
      try {
        const result = await searchSceneImages(scene, current.sessionId);
        // A result without an image list would leave the scene unusable; keep the old images.
        if (!Array.isArray(result?.images)) throw "";
        setScenes((list) => list.map((s) => (s.id === id ? withFoundImages(s, result.images) : s)));
      } catch (failure) {
        update({ error: errorText(failure, "Couldn’t find images. Please try again.") });
      }
    });
  }

  async function render(event: FormEvent) {
    event.preventDefault();
    if (busy) return;
    const { content, outro, template, title } = stateRef.current;
    if (!content) return;
    if (hasBlankScene(content.scenes)) {
      update({ error: BLANK_SCENE_ERROR });
      return;
    }
    update({ progress: 0 });
    await runBusy("Generating narration and rendering the video…", async () => {
      try {
        const blob = await renderCall({
          onProgress: (progress) => update({ progress }),
          outro,
          scenes: content.scenes,
          sessionId: content.sessionId,
          sources: content.sources,
          template,
          title,
        });
        update({ videoBlob: blob, videoUrl: URL.createObjectURL(blob) });
      } catch (failure) {
        update({ error: errorText(failure, "Couldn’t render the video. Please try again.") });
      }
    });
  }

  // An upload may still be copying when the user goes back; its answer then
  // belongs to a session that no longer exists.
  const onError = (text: string) => update((s) => (s.content ? { error: text } : {}));
  const onOutroChange = (outro: Outro) => update((s) => (s.content ? { outro } : {}));

  return (
    <>
      <div className="mx-auto w-full max-w-5xl px-6 pt-6 pb-32">
        {content.status === "needs_revision" && (
          <Alert icon={<FileText aria-hidden />} title="Not enough evidence" className="mb-2">
            Review the content before rendering the video.
          </Alert>
        )}
        <form id="video-editor" onSubmit={render} className="flex flex-col">
          <AddSceneDivider disabled={busy || atLimit} label="Add scene at the beginning" onClick={() => addScene(0)} />
          {scenes.map((scene, i) => (
            <Fragment key={scene.id}>
              <SceneCard
                busy={busy}
                canDelete={scenes.length > 1}
                index={i}
                scene={scene}
                sessionId={content.sessionId}
                onChange={(changed) => setScenes((list) => replaceScene(list, changed))}
                onDelete={() => removeScene(scene.id)}
                onError={onError}
                onSearchImages={() => void findImages(scene.id)}
              />
              <AddSceneDivider
                disabled={busy || atLimit}
                label={`Add scene after scene ${i + 1}`}
                onClick={() => addScene(i + 1)}
              />
            </Fragment>
          ))}
          <OutroEditor busy={busy} outro={state.outro} sessionId={content.sessionId} onChange={onOutroChange} onError={onError} />
        </form>
      </div>
      <div className="fixed inset-x-0 bottom-0 z-20 border-t border-border/80 bg-background/80 backdrop-blur-md">
        <div className="mx-auto flex min-h-16 w-full max-w-5xl items-center gap-5 px-6 py-3">
          <Button variant="outline" size="lg" disabled={busy} onClick={onBack}>
            <ArrowLeft aria-hidden />
            Back
          </Button>
          <div aria-live="polite" className="min-w-0 flex-1">
            {busy ? (
              <div className="flex flex-col gap-2">
                <div className="flex items-baseline gap-3 text-sm">
                  <span className="min-w-0 truncate text-muted-foreground">{state.busyMessage}</span>
                  {state.progress > 0 && (
                    <span className="ml-auto font-medium tabular-nums">{Math.round(state.progress * 100)}%</span>
                  )}
                </div>
                <Progress value={state.progress} label="Progress" />
              </div>
            ) : (
              state.error !== null && (
                <p role="alert" className="text-sm leading-snug break-words text-destructive [overflow-wrap:anywhere]">
                  {state.error}
                </p>
              )
            )}
          </div>
          <Button type="submit" form="video-editor" size="lg" disabled={busy} className="min-w-36">
            {busy ? (
              <>
                <Loader2 aria-hidden className="animate-spin" />
                Rendering
              </>
            ) : (
              <>
                <Play aria-hidden />
                Render video
              </>
            )}
          </Button>
        </div>
      </div>
    </>
  );
}
