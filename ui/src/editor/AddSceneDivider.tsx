import { Plus } from "lucide-react";
import { Button } from "../components/button";

export function AddSceneDivider({ disabled, label, onClick }: { disabled: boolean; label: string; onClick: () => void }) {
  return (
    <div className="flex items-center gap-3 py-2.5">
      <div aria-hidden className="h-px flex-1 bg-border" />
      <Button
        variant="ghost"
        size="sm"
        aria-label={label}
        disabled={disabled}
        onClick={onClick}
        className="rounded-full text-muted-foreground hover:text-foreground"
      >
        <Plus aria-hidden />
        Add scene
      </Button>
      <div aria-hidden className="h-px flex-1 bg-border" />
    </div>
  );
}
