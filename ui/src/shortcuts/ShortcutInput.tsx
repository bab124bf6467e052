import { XIcon } from "lucide-react";
import { useImperativeHandle, useRef, type Ref } from "react";
import { useMessages } from "@/lib/store";
import { cn } from "@/lib/utils";
import { holdModifierHint, shortcutLabel } from "./shortcut";
import { useShortcutCapture } from "./useShortcutCapture";

export interface ShortcutInputProps {
  value: string | null;
  onChange: (text: string | null) => void;
  allowEmpty?: boolean;
  unmodified?: boolean;
  singleKey?: boolean;
  className?: string;
  /** Lets a control elsewhere (a notice's Change) start the capture. */
  controlRef?: Ref<ShortcutInputControl>;
}

export interface ShortcutInputControl {
  start: () => void;
}

/** A settings field that records a shortcut when clicked. */
export function ShortcutInput({ value, onChange, allowEmpty = false, unmodified = false, singleKey = false, className, controlRef }: ShortcutInputProps) {
  const t = useMessages();
  const capture = useShortcutCapture({ onChange, unmodified, singleKey });
  const { listening, rejected } = capture;
  const field = useRef<HTMLButtonElement>(null);
  // The field takes the focus first, so that leaving it ends the capture as a click on it would.
  useImperativeHandle(controlRef, () => ({ start: () => (field.current?.focus(), capture.start()) }), [capture.start]);
  const text = listening ? (rejected ? holdModifierHint() : t.shortcut.pressKeys) : shortcutLabel(value);
  return (
    <div ref={(element) => void (capture.root.current = element)} className={cn("relative w-56", className)}>
      <button
        ref={field}
        type="button"
        data-listening={listening || undefined}
        onClick={() => (listening ? capture.stop() : capture.start())}
        onBlur={() => listening && capture.stop()}
        className={cn(
          "min-h-9 w-full rounded-md border border-input bg-card px-3 text-left font-mono text-[13px] outline-none",
          // A prompt wraps inside the field rather than losing its end ("hold Ctrl, Alt, Shift or
          // Super"); a stored shortcut stays on one line.
          listening ? "border-primary py-1.5 leading-snug ring-[3px] ring-primary/30" : "h-9 truncate",
          !listening && !value && "text-muted-foreground",
          allowEmpty && value && "pr-8",
        )}
      >
        {text}
      </button>
      {allowEmpty && value && !listening && (
        <button
          type="button"
          aria-label={t.shortcut.clear}
          onClick={() => onChange(null)}
          className="absolute top-1.5 right-1.5 flex size-6 items-center justify-center rounded-sm text-muted-foreground hover:bg-accent hover:text-foreground"
        >
          <XIcon size={14} aria-hidden />
        </button>
      )}
    </div>
  );
}
