import type { ReactNode } from "react";
import { cn } from "../lib/cn";

export function Alert({
  icon,
  title,
  children,
  tone = "destructive",
  className,
  role = "alert",
  live,
}: {
  icon: ReactNode;
  title: string;
  children: ReactNode;
  tone?: "destructive" | "success";
  className?: string;
  role?: "alert" | "status";
  live?: "polite" | "assertive";
}) {
  return (
    <div
      role={role}
      aria-live={live}
      className={cn(
        "grid grid-cols-[auto_1fr] gap-x-3 gap-y-0.5 rounded-lg border px-4 py-3 text-sm [&>svg]:row-span-2 [&>svg]:mt-0.5 [&>svg]:size-4",
        tone === "destructive"
          ? "border-destructive/35 bg-card text-destructive"
          : "border-primary/50 bg-primary/10 text-foreground [&>svg]:text-[color-mix(in_oklab,var(--color-primary)_60%,black)]",
        className,
      )}
    >
      {icon}
      <p className="font-medium leading-5">{title}</p>
      <div className={cn("leading-5 break-words [overflow-wrap:anywhere]", tone === "destructive" ? "text-destructive/90" : "text-muted-foreground")}>
        {children}
      </div>
    </div>
  );
}
