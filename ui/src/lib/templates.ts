import type { TemplateId } from "./records";

export interface TemplateInfo {
  id: TemplateId;
  name: string;
  description: string;
  accent: string;
  surface: string;
  previewUrl: string;
}

// Listed in this order everywhere the page shows them.
export const TEMPLATES: readonly TemplateInfo[] = [
  {
    id: "editorial",
    name: "Editorial",
    description: "Warm paper, serif headlines, newsroom energy.",
    accent: "#b3261e",
    surface: "#f4efe5",
    previewUrl: "/template-previews/editorial.mp4",
  },
  {
    id: "signal",
    name: "Signal",
    description: "Dark, punchy, high-contrast frames for fast stories.",
    accent: "#98e448",
    surface: "#071605",
    previewUrl: "/template-previews/signal.mp4",
  },
  {
    id: "circuit",
    name: "Circuit",
    description: "Deep navy, electric cyan, and data-forward motion.",
    accent: "#39d9ff",
    surface: "#06111f",
    previewUrl: "/template-previews/circuit.mp4",
  },
];

export function templateInfo(id: TemplateId): TemplateInfo {
  return TEMPLATES.find((t) => t.id === id) ?? TEMPLATES[0];
}
