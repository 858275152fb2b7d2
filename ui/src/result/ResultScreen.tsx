import type { RefObject } from "react";
import { ArrowLeft, Download, Loader2 } from "lucide-react";
import { Button } from "../components/button";
import { Card } from "../components/card";
import { StatusMessage } from "../components/status-message";
import type { AppState, RunBusy, UpdateState } from "../app/state";
import { errorText } from "../lib/error-text";
import { defaultVideoFileName } from "../lib/file-name";
import type { Preview } from "../lib/records";
import { templateInfo } from "../lib/templates";
import { saveDialog, writeFile } from "../shell";
import { videoSceneCount } from "./summary";

const SAVE_FALLBACK = "Couldn’t save the video. Please try again.";

export function ResultScreen({
  state,
  stateRef,
  update,
  runBusy,
}: {
  state: AppState;
  stateRef: RefObject<AppState>;
  update: UpdateState;
  runBusy: RunBusy;
}) {
  const content = state.content as Preview;
  const busy = state.busyMessage !== null;

  async function save() {
    const { content, videoBlob } = stateRef.current;
    if (busy || !content || !videoBlob) return;
    update({ error: null, notice: null });
    let path: string | null;
    try {
      path = await saveDialog({
        defaultPath: defaultVideoFileName(content.topic),
        title: "Save video",
        filters: [{ name: "Video MP4", extensions: ["mp4"] }],
      });
    } catch (failure) {
      update({ error: errorText(failure, SAVE_FALLBACK) });
      return;
    }
    if (!path) return;
    const chosen = path;
    await runBusy("Saving video…", async () => {
      try {
        await writeFile(chosen, videoBlob);
        update({ notice: "Video saved to: " + chosen });
      } catch (failure) {
        update({ error: errorText(failure, SAVE_FALLBACK) });
      }
    });
  }

  function editVideo() {
    update({ videoBlob: null, videoUrl: null, notice: null });
  }

  return (
    <div className="flex min-h-screen flex-1 items-center">
      <div className="mx-auto grid w-full max-w-4xl items-start gap-8 px-8 py-8 md:grid-cols-[clamp(260px,calc((100vh-4rem)*0.5625),360px)_minmax(0,1fr)]">
        <div className="rounded-[16px] bg-foreground p-[6px] shadow-[0_18px_40px_-12px_rgb(13_23_13/0.45)]">
          <video
            src={state.videoUrl ?? undefined}
            controls
            playsInline
            preload="metadata"
            aria-label="Rendered video"
            className="block aspect-[9/16] w-full rounded-[10px] bg-black object-contain"
          />
        </div>
        <Card className="p-6">
          <h1 className="font-serif text-[28px] font-semibold leading-tight tracking-[-0.015em] break-words">{content.topic}</h1>
          <dl className="mt-5 grid grid-cols-2 gap-2.5">
            <Entry term="Format" value="MP4 · 9:16" />
            <Entry term="Scenes" value={String(videoSceneCount(content, state.outro))} />
            <Entry term="Template" value={templateInfo(state.template).name} wide />
          </dl>
          <div className="mt-6 flex flex-col gap-2.5">
            <Button size="lg" disabled={busy} onClick={save}>
              {busy ? (
                <>
                  <Loader2 aria-hidden className="animate-spin" />
                  Saving
                </>
              ) : (
                <>
                  <Download aria-hidden />
                  Save video
                </>
              )}
            </Button>
            <Button variant="outline" size="lg" disabled={busy} onClick={editVideo}>
              <ArrowLeft aria-hidden />
              Edit video
            </Button>
          </div>
          {(state.notice !== null || state.error !== null) && (
            <div className="mt-5 flex flex-col gap-2.5">
              {state.notice !== null && <StatusMessage kind="success" message={state.notice} />}
              {state.error !== null && <StatusMessage kind="error" message={state.error} />}
            </div>
          )}
        </Card>
      </div>
    </div>
  );
}

function Entry({ term, value, wide }: { term: string; value: string; wide?: boolean }) {
  return (
    <div className={wide ? "col-span-2 rounded-md bg-muted px-3.5 py-3" : "rounded-md bg-muted px-3.5 py-3"}>
      <dt className="text-xs text-muted-foreground">{term}</dt>
      <dd className="mt-1 font-medium">{value}</dd>
    </div>
  );
}
