import { useLayoutEffect, useRef } from "react";
import { ImageIcon, RefreshCw, Trash2, Upload } from "lucide-react";
import { Badge } from "../components/badge";
import { Button } from "../components/button";
import { Card } from "../components/card";
import { Input, Label, Textarea } from "../components/input";
import { failureMessage } from "../lib/error-text";
import { HEADLINE_MAX, MAX_SCENE_IMAGES, type Scene } from "../lib/records";
import { EmptyImageBox, ImageFigure } from "./ImageFigure";
import { pickAndUploadImage } from "./pick-image";
import { withoutImage, withUploadedImage } from "./scenes";

export interface SceneCardProps {
  busy: boolean;
  canDelete: boolean;
  index: number;
  onChange: (scene: Scene) => void;
  onDelete: () => void;
  onError: (text: string) => void;
  onSearchImages: () => void;
  scene: Scene;
  sessionId: string;
}

export function SceneCard({ busy, canDelete, index, onChange, onDelete, onError, onSearchImages, scene, sessionId }: SceneCardProps) {
  const n = index + 1;
  const count = scene.images.length;
  // The upload dialog stays open while the user may go on typing; the new
  // image joins the scene as it is when the upload returns.
  const latest = useRef(scene);
  useLayoutEffect(() => {
    latest.current = scene;
  });

  async function upload() {
    try {
      const image = await pickAndUploadImage(sessionId);
      if (image) onChange(withUploadedImage(latest.current, image));
    } catch (failure) {
      onError(failureMessage(failure));
    }
  }

  return (
    <Card>
      <fieldset disabled={busy} className="min-w-0">
        <legend className="sr-only">Scene {n}</legend>
        <div className="flex items-center gap-3 border-b border-border/70 py-2.5 pr-2.5 pl-5">
          <span aria-hidden className="font-mono text-xs text-muted-foreground">
            {String(n).padStart(2, "0")}
          </span>
          <h3 className="font-serif text-lg font-semibold leading-none tracking-[-0.01em]">Scene {n}</h3>
          <div className="ml-auto flex items-center gap-1.5">
            <Badge variant={count > 0 ? "secondary" : "outline"}>{count}/2 images</Badge>
            <Button
              variant="ghost"
              size="icon-sm"
              aria-label={`Delete scene ${n}`}
              disabled={!canDelete}
              onClick={onDelete}
              className="text-muted-foreground hover:bg-destructive/10 hover:text-destructive"
            >
              <Trash2 aria-hidden />
            </Button>
          </div>
        </div>
        <div className="flex flex-col gap-4 p-5">
          <div className="flex flex-col gap-2">
            <Label htmlFor={`headline-${scene.id}`}>Headline</Label>
            <Input
              id={`headline-${scene.id}`}
              maxLength={HEADLINE_MAX}
              required
              value={scene.headline}
              onChange={(e) => onChange({ ...scene, headline: e.target.value })}
              className="font-medium"
            />
          </div>
          <div className="grid gap-4 lg:grid-cols-[minmax(0,1fr)_minmax(280px,0.9fr)]">
            <div className="flex flex-col gap-2">
              <Label htmlFor={`scene-${scene.id}`}>Narration</Label>
              <Textarea
                id={`scene-${scene.id}`}
                required
                value={scene.text}
                onChange={(e) => onChange({ ...scene, text: e.target.value })}
                className="min-h-36 flex-1 resize-y"
              />
            </div>
            <div className="flex flex-col gap-2">
              <h4 className="text-sm font-medium leading-none">Images</h4>
              {count === 0 ? (
                <EmptyImageBox icon={<ImageIcon aria-hidden />} text="No images yet" />
              ) : (
                // Stacked under the narration, a lone image would otherwise fill the width.
                <div className={count > 1 ? "grid max-w-2xl grid-cols-2 gap-2 lg:max-w-none" : "grid max-w-md grid-cols-1 lg:max-w-none"}>
                  {scene.images.map((image, i) => (
                    <ImageFigure
                      key={`${image.assetId}-${i}`}
                      url={image.url}
                      alt={`Image ${i + 1} for scene ${n}`}
                      caption={`Image ${i + 1}`}
                      removeLabel={`Delete image ${i + 1}`}
                      onRemove={() => onChange(withoutImage(scene, image.assetId))}
                    />
                  ))}
                </div>
              )}
            </div>
          </div>
          <div className="flex flex-wrap gap-2">
            <Button variant="outline" size="sm" onClick={onSearchImages}>
              <RefreshCw aria-hidden />
              Find new images
            </Button>
            <Button variant="outline" size="sm" disabled={count >= MAX_SCENE_IMAGES} onClick={upload}>
              <Upload aria-hidden />
              Upload image
            </Button>
          </div>
        </div>
      </fieldset>
    </Card>
  );
}
