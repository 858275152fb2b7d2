import type { HTMLAttributes } from "react";
import { cn } from "../lib/cn";

export function Badge({
  variant = "secondary",
  className,
  ...props
}: HTMLAttributes<HTMLSpanElement> & { variant?: "secondary" | "outline" }) {
  return (
    <span
      className={cn(
        "inline-flex h-6 items-center rounded-full border px-2.5 text-xs font-medium tabular-nums whitespace-nowrap",
        variant === "secondary"
          ? "border-transparent bg-secondary text-secondary-foreground"
          : "border-border text-muted-foreground",
        className,
      )}
      {...props}
    />
  );
}
