import { Trash2 } from "lucide-react";
import { Button } from "../components/button";
import { toAssetUrl } from "../lib/asset-url";

/** One image shown whole in a 16:9 box, with its remove button underneath. */
export function ImageFigure({
  url,
  alt,
  caption,
  removeLabel,
  onRemove,
}: {
  url: string;
  alt: string;
  caption: string;
  removeLabel: string;
  onRemove: () => void;
}) {
  return (
    <figure className="overflow-hidden rounded-lg border border-border bg-card">
      <div className="aspect-video bg-[repeating-conic-gradient(var(--color-muted)_0_25%,var(--color-card)_0_50%)] bg-[length:16px_16px]">
        <img src={toAssetUrl(url)} alt={alt} className="size-full object-contain" draggable={false} />
      </div>
      <figcaption className="flex items-center justify-between border-t border-border/70 py-1 pr-1 pl-3">
        <span className="font-mono text-[11px] uppercase tracking-[0.12em] text-muted-foreground">{caption}</span>
        <Button
          variant="ghost"
          size="icon-sm"
          aria-label={removeLabel}
          onClick={onRemove}
          className="text-muted-foreground hover:bg-destructive/10 hover:text-destructive"
        >
          <Trash2 aria-hidden />
        </Button>
      </figcaption>
    </figure>
  );
}

export function EmptyImageBox({ text, icon }: { text: string; icon: React.ReactNode }) {
  return (
    <div className="flex min-h-36 flex-1 flex-col items-center justify-center gap-2 rounded-lg border border-dashed border-border bg-muted/35 text-sm text-muted-foreground [&_svg]:size-6 [&_svg]:text-muted-foreground/70">
      {icon}
      {text}
    </div>
  );
}
