import type { FormEvent, ReactNode } from "react";
import { Loader2, Play } from "lucide-react";
import { Button } from "../components/button";
import { Input, Label, Textarea } from "../components/input";
import { StatusMessage } from "../components/status-message";
import type { AppState, RunBusy, UpdateState } from "../app/state";
import { createPreview } from "../lib/backend";
import { errorText } from "../lib/error-text";
import { isBlank, TITLE_MAX } from "../lib/records";
import { cn } from "../lib/cn";
import { TemplatePicker } from "./TemplatePicker";

function Section({ label, hint, children, grow }: { label: ReactNode; hint: string; children: ReactNode; grow?: boolean }) {
  return (
    <section className={cn("flex flex-col md:grid md:grid-cols-[12rem_minmax(0,1fr)]", grow && "flex-1")}>
      <div className="px-6 pt-6 pb-3 md:pb-6">
        {label}
        <p className="mt-1.5 text-[13px] leading-snug text-muted-foreground">{hint}</p>
      </div>
      <div className={cn("flex flex-col bg-muted/40 px-6 py-5 md:border-l md:border-border/70", grow && "flex-1")}>
        {children}
      </div>
    </section>
  );
}

export function CreateScreen({ state, update, runBusy }: { state: AppState; update: UpdateState; runBusy: RunBusy }) {
  const busy = state.busyMessage !== null;
  const canSubmit = !busy && !isBlank(state.title) && !isBlank(state.prompt);

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (!canSubmit) return;
    const prompt = state.prompt;
    await runBusy("Researching, writing, and selecting images…", async () => {
      try {
        const preview = await createPreview(prompt);
        update({ content: preview });
      } catch (failure) {
        update({ error: errorText(failure, "Couldn’t create the content. Please try again.") });
      }
    });
  }

  return (
    <form onSubmit={submit} className="flex min-h-screen flex-1 flex-col">
      <div className="flex flex-1 flex-col divide-y divide-border/70">
        <Section label={<h2 className="text-sm font-medium leading-none">Template</h2>} hint="Choose the visual style for your video.">
          <TemplatePicker value={state.template} onChange={(template) => update({ template })} disabled={busy} />
        </Section>
        <Section label={<Label htmlFor="title">Title</Label>} hint="Shown in the video header.">
          <Input
            id="title"
            autoFocus
            maxLength={TITLE_MAX}
            placeholder="Example: The Daily Brief"
            required
            disabled={busy}
            value={state.title}
            onChange={(e) => update({ title: e.target.value })}
            className="h-12 max-w-3xl"
          />
        </Section>
        <Section grow label={<Label htmlFor="prompt">Prompt</Label>} hint="Describe the story you want to turn into a video.">
          <Textarea
            id="prompt"
            placeholder="What should this video cover? Add an angle, date range, or audience if it matters."
            required
            disabled={busy}
            value={state.prompt}
            onChange={(e) => update({ prompt: e.target.value })}
            className="min-h-72 flex-1 resize-none"
          />
        </Section>
      </div>
      <footer className="sticky bottom-0 z-10 border-t border-border/80 bg-background/80 backdrop-blur-md">
        <div className="flex min-h-16 items-center gap-4 px-6 py-3">
          <div aria-live="polite" className="flex min-w-0 flex-1 flex-col gap-1">
            {state.error !== null && <StatusMessage kind="error" message={state.error} />}
            {busy && <p className="truncate text-sm text-muted-foreground">{state.busyMessage}</p>}
          </div>
          <Button type="submit" size="lg" disabled={!canSubmit} className="min-w-40">
            {busy ? (
              <>
                <Loader2 aria-hidden className="animate-spin" />
                Preparing
              </>
            ) : (
              <>
                <Play aria-hidden />
                Create content
              </>
            )}
          </Button>
        </div>
      </footer>
    </form>
  );
}
