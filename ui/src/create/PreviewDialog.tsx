import { useRef } from "react";
import { Dialog } from "radix-ui";
import { X } from "lucide-react";
import type { TemplateId } from "../lib/records";
import { templateInfo } from "../lib/templates";
import { PreviewClip } from "./PreviewClip";

export function PreviewDialog({ template, onClose }: { template: TemplateId | null; onClose: () => void }) {
  const info = template ? templateInfo(template) : null;
  // Focus starts on Close rather than on the player: the web view's media
  // controls keep key presses to themselves, Escape included.
  const closeRef = useRef<HTMLButtonElement>(null);
  return (
    <Dialog.Root open={info !== null} onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-[rgb(8_14_6/0.45)] backdrop-blur-[3px] data-[state=open]:animate-[fade-in_150ms_ease-out]" />
        {info && (
          <Dialog.Content
            onOpenAutoFocus={(event) => {
              event.preventDefault();
              closeRef.current?.focus();
            }}
            className="fixed left-1/2 top-1/2 z-50 flex max-h-[calc(100vh-2rem)] w-[min(30rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 flex-col gap-4 overflow-y-auto rounded-xl border border-border bg-popover p-6 text-popover-foreground shadow-2xl outline-none data-[state=open]:animate-[dialog-in_180ms_ease-out]">
            <div className="pr-8">
              <Dialog.Title className="font-serif text-2xl font-semibold leading-tight tracking-[-0.01em]">
                {info.name} template
              </Dialog.Title>
              <Dialog.Description className="mt-1.5 text-sm text-muted-foreground">{info.description}</Dialog.Description>
            </div>
            <div className="mx-auto w-full max-w-64 rounded-[14px] bg-foreground p-[5px] shadow-lg">
              <PreviewClip
                key={info.id}
                url={info.previewUrl}
                autoPlay
                loop
                muted
                playsInline
                controls
                className="block aspect-[9/16] w-full rounded-[10px] bg-black object-contain"
              />
            </div>
            <Dialog.Close
              ref={closeRef}
              aria-label="Close"
              className="absolute right-4 top-4 inline-flex size-8 items-center justify-center rounded-md text-muted-foreground outline-none transition-colors hover:bg-muted hover:text-foreground focus-visible:ring-[3px] focus-visible:ring-ring/50"
            >
              <X aria-hidden className="size-4" />
            </Dialog.Close>
          </Dialog.Content>
        )}
      </Dialog.Portal>
    </Dialog.Root>
  );
}
