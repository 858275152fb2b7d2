import { useLayoutEffect, useRef } from "react";
import { ImageIcon, Upload } from "lucide-react";
import { Button } from "../components/button";
import { Card } from "../components/card";
import { Label, Textarea } from "../components/input";
import { failureMessage } from "../lib/error-text";
import { OUTRO_TEXT_MAX, type Outro } from "../lib/records";
import { EmptyImageBox, ImageFigure } from "./ImageFigure";
import { pickAndUploadImage } from "./pick-image";

export interface OutroEditorProps {
  busy: boolean;
  onChange: (outro: Outro) => void;
  onError: (text: string) => void;
  outro: Outro;
  sessionId: string;
}

export function OutroEditor({ busy, onChange, onError, outro, sessionId }: OutroEditorProps) {
  const latest = useRef(outro);
  useLayoutEffect(() => {
    latest.current = outro;
  });

  async function upload() {
    try {
      const image = await pickAndUploadImage(sessionId);
      if (image) onChange({ ...latest.current, image });
    } catch (failure) {
      onError(failureMessage(failure));
    }
  }

  return (
    <Card>
      <fieldset disabled={busy} className="min-w-0">
        <legend className="sr-only">End card</legend>
        <div className="flex h-[53px] items-center gap-3 border-b border-border/70 px-5">
          <span aria-hidden className="font-mono text-[10px] uppercase tracking-[0.18em] text-muted-foreground">
            Outro
          </span>
          <h3 className="font-serif text-lg font-semibold leading-none tracking-[-0.01em]">End card</h3>
        </div>
        <div className="flex flex-col gap-4 p-5">
          <div className="grid gap-4 lg:grid-cols-[minmax(0,1fr)_minmax(280px,0.9fr)]">
            <div className="flex flex-col gap-2">
              <Label htmlFor="outro-text">Follow-up message</Label>
              <Textarea
                id="outro-text"
                maxLength={OUTRO_TEXT_MAX}
                placeholder="Follow @yourname for more stories like this."
                value={outro.text}
                onChange={(e) => onChange({ ...outro, text: e.target.value })}
                aria-describedby="outro-hint"
                className="min-h-36 flex-1 resize-y"
              />
              <p id="outro-hint" className="text-[13px] text-muted-foreground">
                Leave both fields empty and this end card will be skipped.
              </p>
            </div>
            <div className="flex flex-col gap-2">
              <h4 className="text-sm font-medium leading-none">Logo or profile image</h4>
              {outro.image ? (
                <div className="max-w-md lg:max-w-none">
                  <ImageFigure
                    url={outro.image.url}
                    alt="End card"
                    caption="Logo"
                    removeLabel="Remove end card image"
                    onRemove={() => onChange({ ...outro, image: null })}
                  />
                </div>
              ) : (
                <EmptyImageBox icon={<ImageIcon aria-hidden />} text="No image yet" />
              )}
            </div>
          </div>
          <div className="flex">
            <Button variant="outline" size="sm" onClick={upload}>
              <Upload aria-hidden />
              {outro.image ? "Replace image" : "Upload image"}
            </Button>
          </div>
        </div>
      </fieldset>
    </Card>
  );
}
