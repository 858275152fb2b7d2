import { CircleCheck, FileText } from "lucide-react";
import { Alert } from "./alert";

export type StatusKind = "success" | "error";

/** The bordered message box of the create and result screens, announced politely. */
export function StatusMessage({ kind, message }: { kind: StatusKind; message: string }) {
  return kind === "success" ? (
    <Alert role="status" live="polite" tone="success" icon={<CircleCheck aria-hidden />} title="Video saved">
      {message}
    </Alert>
  ) : (
    <Alert role="alert" live="polite" tone="destructive" icon={<FileText aria-hidden />} title="Something went wrong">
      {message}
    </Alert>
  );
}
