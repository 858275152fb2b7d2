import { useState } from "react";
import { Toggle } from "radix-ui";
import { CircleCheck, Eye } from "lucide-react";
import { Button } from "../components/button";
import { cn } from "../lib/cn";
import type { TemplateId } from "../lib/records";
import { TEMPLATES } from "../lib/templates";
import { PreviewClip } from "./PreviewClip";
import { PreviewDialog } from "./PreviewDialog";

export function TemplatePicker({
  value,
  onChange,
  disabled,
}: {
  value: TemplateId;
  onChange: (id: TemplateId) => void;
  disabled?: boolean;
}) {
  const [previewing, setPreviewing] = useState<TemplateId | null>(null);

  return (
    <>
      <div className="grid gap-3 lg:grid-cols-3">
        {TEMPLATES.map((t) => {
          const selected = t.id === value;
          return (
            <div
              key={t.id}
              className={cn(
                "flex flex-col overflow-hidden rounded-lg border bg-card shadow-xs transition-[border-color,box-shadow]",
                selected ? "border-primary ring-2 ring-primary/25" : "border-border hover:border-foreground/25",
              )}
            >
              <Toggle.Root
                pressed={selected}
                onPressedChange={() => onChange(t.id)}
                disabled={disabled}
                aria-label={t.name}
                aria-describedby={`template-${t.id}-description`}
                className="flex flex-1 gap-3.5 rounded-t-lg p-3 text-left outline-none focus-visible:ring-[3px] focus-visible:ring-inset focus-visible:ring-ring/50 disabled:cursor-not-allowed disabled:opacity-60"
              >
                <span aria-hidden className="block aspect-[9/16] w-[6.5rem] shrink-0 overflow-hidden rounded-md bg-black">
                  <PreviewClip
                    url={t.previewUrl}
                    autoPlay
                    loop
                    muted
                    playsInline
                    tabIndex={-1}
                    className="size-full object-cover"
                  />
                </span>
                <span className="flex min-w-0 flex-col py-0.5">
                  <span className="flex items-center gap-1.5 font-semibold">
                    {t.name}
                    {selected && <CircleCheck aria-hidden className="size-[18px] fill-primary text-primary-foreground" />}
                  </span>
                  <span id={`template-${t.id}-description`} className="mt-1 max-w-64 text-[13px] leading-snug text-muted-foreground">
                    {t.description}
                  </span>
                  <span className="mt-auto pt-3 font-mono text-[10.5px] uppercase tracking-[0.16em] text-muted-foreground">
                    9:16 video
                  </span>
                </span>
              </Toggle.Root>
              <div className="flex border-t border-border/70 bg-muted/30 px-3 py-2">
                <Button variant="outline" size="sm" disabled={disabled} onClick={() => setPreviewing(t.id)}>
                  <Eye aria-hidden />
                  Preview
                </Button>
              </div>
            </div>
          );
        })}
      </div>
      <PreviewDialog template={previewing} onClose={() => setPreviewing(null)} />
    </>
  );
}
