// One stored take with its actions, a day's heading, and the recording player.
import { Check, Loader2, RotateCw } from "lucide-react";
import { cloneElement, memo, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { ConfirmDialog } from "@/components/ConfirmDialog";
import { Button, buttonVariants } from "@/components/ui/button";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuSub,
  DropdownMenuSubContent,
  DropdownMenuSubTrigger,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { Api } from "@/lib/api";
import { showError } from "@/lib/showError";
import { useDateLocale, useMessages } from "@/lib/store";
import type { Folder, Take } from "@/lib/types";
import { cn } from "@/lib/utils";
import {
  DRAG_TYPE,
  dragPayloadText,
  flattenFolders,
  formatTakeDuration,
  formatTakeTime,
  isEdited,
  setDragLabel,
  takeText,
} from "./takeFormat";
import { useAfterMenuCloses } from "./hooks";
import "./rowIcons.css";

const CHECK_MS = 1400;

/**
 * The rows' small icon buttons: the classes `Button` gives its ghost icon size, worked out once for
 * the page instead of once per button a list draws.
 */
const iconButtonClass = buttonVariants({ variant: "ghost", size: "icon-sm" });

type RowIconName = "grip" | "copy" | "more" | "play" | "pause";

/** One of the rows' icons (rowIcons.css): a single empty element, its colour the text's. */
function rowIcon(name: RowIconName, small = false) {
  return <span data-row-icon={name} data-small={small || undefined} aria-hidden />;
}

/** A ghost icon `Button` as a plain button: a list draws a hundred of them at once. */
function IconButton({ className, ...props }: React.ComponentProps<"button">) {
  return <button type="button" data-slot="button" className={className ? cn(iconButtonClass, className) : iconButtonClass} {...props} />;
}


/** Copies a text and reports whether the check mark should show. */
function useCopy(): [boolean, (text: string) => void] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const copy = (text: string) => {
    Api.copyText(text).then(
      () => {
        setCopied(true);
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), CHECK_MS);
      },
      showError,
    );
  };
  return [copied, copy];
}

/**
 * A menu whose parts are made only when it is first opened: until then its trigger is a plain button
 * (a list draws many rows, and few menus are ever opened). The first press opens it; it stays made
 * after, so it opens and closes as any menu does.
 */
function LazyMenu({
  label,
  className,
  align,
  onOpenChange,
  onCloseAutoFocus,
  children,
}: {
  label: string;
  className?: string;
  align: "start" | "end";
  onOpenChange?: (open: boolean) => void;
  onCloseAutoFocus?: (event: Event) => void;
  children: () => ReactNode;
}) {
  const [made, setMade] = useState(false);
  const [open, setOpen] = useState(false);
  const change = (next: boolean) => {
    setOpen(next);
    onOpenChange?.(next);
  };
  const trigger = (
    <IconButton aria-label={label} className={className} data-state={open ? "open" : "closed"}>
      {rowIcon("more")}
    </IconButton>
  );
  if (!made)
    return cloneElement(trigger, {
      onClick: () => {
        setMade(true);
        change(true);
      },
    });
  return (
    <DropdownMenu open={open} onOpenChange={change}>
      <DropdownMenuTrigger asChild>{trigger}</DropdownMenuTrigger>
      <DropdownMenuContent align={align} onCloseAutoFocus={onCloseAutoFocus}>
        {children()}
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

/** A question made only once it is first asked, and kept after so that it closes with its animation. */
function LazyConfirm(props: React.ComponentProps<typeof ConfirmDialog>) {
  const [asked, setAsked] = useState(props.open);
  if (props.open && !asked) setAsked(true);
  return asked || props.open ? <ConfirmDialog {...props} /> : null;
}

export interface DayHeaderProps {
  heading: string;
  name: string;
  takes: readonly Take[];
  onChanged: () => void;
}

/** A day's sticky heading with its take count and a menu that deletes exactly the takes shown. */
export function DayHeader({ heading, name, takes, onChanged }: DayHeaderProps) {
  const t = useMessages();
  const [confirming, setConfirming] = useState(false);
  const remove = () => {
    setConfirming(false);
    Api.deleteTakes(takes.map((take) => take.id)).then(onChanged, showError);
  };
  return (
    <div data-slot="day-header" className="group sticky top-0 z-10 flex items-center gap-2 bg-background py-2">
      <h3 className="text-[13px] font-semibold">{heading}</h3>
      <span className="text-xs text-muted-foreground">{t.history.count(takes.length)}</span>
      <LazyMenu
        label={t.history.dayActions(name)}
        className="opacity-0 group-hover:opacity-100 focus-visible:opacity-100 data-[state=open]:opacity-100"
        align="start"
      >
        {() => (
          <DropdownMenuItem variant="destructive" onSelect={() => setConfirming(true)}>
            {t.history.deleteMenu}
          </DropdownMenuItem>
        )}
      </LazyMenu>
      <LazyConfirm
        open={confirming}
        onOpenChange={setConfirming}
        title={t.history.deleteDayTitle(name)}
        body={t.history.deleteDayBody(takes.length)}
        confirmLabel={t.common.delete}
        onConfirm={remove}
      />
    </div>
  );
}

/** Play and pause for a take's recording, fetched on the first press and kept for the row's life. */
export function RecordingPlayer({ takeId }: { takeId: string }) {
  const t = useMessages();
  const [playing, setPlaying] = useState(false);
  const audio = useRef<HTMLAudioElement | null>(null);
  const url = useRef<string | null>(null);

  useEffect(
    () => () => {
      audio.current?.pause();
      if (url.current) URL.revokeObjectURL(url.current);
    },
    [],
  );

  const play = async (element: HTMLAudioElement) => {
    try {
      await element.play();
      setPlaying(true);
    } catch (failure) {
      setPlaying(false);
      showError(failure);
    }
  };

  const press = async () => {
    if (playing && audio.current) {
      audio.current.pause();
      setPlaying(false);
      return;
    }
    if (audio.current) return play(audio.current);
    let bytes: Uint8Array;
    try {
      bytes = await Api.recordingAudio(takeId);
    } catch (failure) {
      showError(failure);
      return;
    }
    url.current = URL.createObjectURL(new Blob([bytes as BlobPart], { type: "audio/wav" }));
    const element = new Audio(url.current);
    element.addEventListener("ended", () => setPlaying(false));
    audio.current = element;
    return play(element);
  };

  return (
    <IconButton aria-label={playing ? t.history.pause : t.history.play} onClick={() => void press()}>
      {rowIcon(playing ? "pause" : "play")}
    </IconButton>
  );
}

/** A multi-line field that grows with its text. */
function EditField({ initial, label, onCommit, onCancel }: { initial: string; label: string; onCommit: (text: string) => void; onCancel: () => void }) {
  const [text, setText] = useState(initial);
  const ref = useRef<HTMLTextAreaElement>(null);
  const done = useRef(false);
  useLayoutEffect(() => {
    const field = ref.current;
    if (!field) return;
    field.style.height = "auto";
    field.style.height = `${field.scrollHeight}px`;
  }, [text]);
  useEffect(() => {
    ref.current?.focus();
  }, []);
  const finish = (commit: boolean) => {
    if (done.current) return;
    done.current = true;
    if (commit) onCommit(text);
    else onCancel();
  };
  return (
    <textarea
      ref={ref}
      value={text}
      rows={1}
      aria-label={label}
      onChange={(event) => setText(event.target.value)}
      onBlur={() => finish(true)}
      onKeyDown={(event) => {
        if (event.key === "Enter" && (event.metaKey || event.ctrlKey)) {
          event.preventDefault();
          finish(true);
        } else if (event.key === "Escape") {
          event.preventDefault();
          event.stopPropagation();
          finish(false);
        }
      }}
      className="w-full resize-none overflow-hidden rounded-md border border-input bg-card px-2 py-1 text-[14px] leading-relaxed outline-none focus-visible:ring-2 focus-visible:ring-ring"
    />
  );
}

function CopyButton({ text, label, small = false }: { text: string; label: string; small?: boolean }) {
  const [copied, copy] = useCopy();
  return (
    <IconButton aria-label={label} className={small ? "size-6" : undefined} onClick={() => copy(text)}>
      {copied ? <Check size={small ? 12 : 14} aria-hidden /> : rowIcon("copy", small)}
    </IconButton>
  );
}

export interface TakeRowProps {
  take: Take;
  folders: readonly Folder[];
  showFolder: boolean;
  onChanged: () => void;
}

function sameTake(a: Take, b: Take): boolean {
  return (
    a === b ||
    (a.id === b.id &&
      a.output === b.output &&
      a.transcript === b.transcript &&
      a.status === b.status &&
      a.error === b.error &&
      a.audioFile === b.audioFile &&
      a.folderId === b.folderId &&
      a.durationMs === b.durationMs &&
      a.createdAt === b.createdAt)
  );
}

const textClass = "text-[14px] leading-relaxed break-words whitespace-pre-wrap select-text";
const actionsClass = "ml-auto flex items-center gap-0.5 opacity-0 group-hover:opacity-100 focus-within:opacity-100";
const actionsOpenClass = "ml-auto flex items-center gap-0.5 opacity-100";

/** One take: its text, when and how long, and every action on it. A reload that brings the same take redraws nothing. */
export const TakeRow = memo(TakeRowView, (before, after) => {
  return (
    before.folders === after.folders &&
    before.showFolder === after.showFolder &&
    before.onChanged === after.onChanged &&
    sameTake(before.take, after.take)
  );
});

function TakeRowView({ take, folders, showFolder, onChanged }: TakeRowProps) {
  const t = useMessages();
  const locale = useDateLocale();
  const [editing, setEditing] = useState(false);
  const [showHeard, setShowHeard] = useState(false);
  const [busy, setBusy] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [confirming, setConfirming] = useState(false);
  // Whether the pointer came to the row: the drag handle's tooltip is made only then.
  const [pointed, setPointed] = useState(false);
  const error = take.status === "error";
  const edited = isEdited(take);
  const folder = showFolder && take.folderId ? folders.find((f) => f.id === take.folderId) : undefined;
  const text = takeText(take);

  const move = (folderId: string | null) => Api.moveTake(take.id, folderId).then(onChanged, showError);
  const commitEdit = (value: string) => {
    setEditing(false);
    if (value.trim() !== take.output.trim()) Api.editTake(take.id, value).then(onChanged, showError);
  };
  const retranscribe = async () => {
    setBusy(true);
    try {
      await Api.retranscribeTake(take.id);
    } catch (failure) {
      showError(failure);
    } finally {
      setBusy(false);
      onChanged();
    }
  };
  const remove = () => {
    setConfirming(false);
    Api.deleteTake(take.id).then(onChanged, showError);
  };

  return (
    <div
      data-slot="take-row"
      // Rows out of sight are neither laid out in full nor painted until they come near it.
      className="group relative flex gap-1 rounded-lg px-1 py-3 [contain-intrinsic-size:auto_88px] [content-visibility:auto]"
      onPointerEnter={pointed ? undefined : () => setPointed(true)}
    >
      <div className="w-4 shrink-0 pt-0.5">
        {!editing && (
          <HoverTip live={pointed} label={t.history.dragToCategory}>
            <span
              draggable
              data-slot="take-drag-handle"
              aria-label={t.history.dragToCategory}
              className="flex cursor-grab text-muted-foreground opacity-0 group-focus-within:opacity-100 group-hover:opacity-100"
              onDragStart={(event) => {
                event.dataTransfer.setData(DRAG_TYPE, dragPayloadText({ kind: "take", id: take.id }));
                event.dataTransfer.effectAllowed = "move";
                setDragLabel(event, text || t.history.dragFallback);
              }}
            >
              {rowIcon("grip")}
            </span>
          </HoverTip>
        )}
      </div>
      <div className="min-w-0 flex-1">
        {editing ? (
          <EditField initial={take.output} label={t.common.edit} onCommit={commitEdit} onCancel={() => setEditing(false)} />
        ) : (
          <p className={error ? `${textClass} text-muted-foreground` : textClass}>
            {text}
          </p>
        )}
        {edited && showHeard && !editing && (
          <div data-slot="as-heard" className="mt-2 rounded-md bg-muted px-3 py-2">
            <div className="flex items-center gap-1 text-xs text-muted-foreground">
              {t.history.asHeard}
              <CopyButton text={take.transcript} label={t.history.copyOriginal} small />
            </div>
            <p className="text-[13px] break-words whitespace-pre-wrap text-muted-foreground">{take.transcript}</p>
          </div>
        )}
        <div className="mt-1 flex min-h-7 items-center gap-2 text-xs text-muted-foreground">
          <span>
            {formatTakeTime(take.createdAt, locale)}
            {" · "}
            {formatTakeDuration(take.durationMs)}
            {folder && (
              <>
                {" · "}
                {folder.name}
              </>
            )}
          </span>
          {edited && (
            <Tooltip>
              <TooltipTrigger asChild>
                <button
                  type="button"
                  aria-expanded={showHeard}
                  className="rounded px-1 underline-offset-2 hover:underline"
                  onClick={() => setShowHeard((v) => !v)}
                >
                  {t.history.edited}
                </button>
              </TooltipTrigger>
              <TooltipContent>{showHeard ? t.history.hideOriginal : t.history.showOriginal}</TooltipContent>
            </Tooltip>
          )}
          {error && <span className="text-destructive">{t.history.failed}</span>}
          {error && take.audioFile && (
            <Tooltip>
              <TooltipTrigger asChild>
                <Button
                  variant="ghost"
                  size="icon-sm"
                  disabled={busy}
                  aria-label={busy ? t.history.retranscribing : t.history.retranscribe}
                  onClick={() => void retranscribe()}
                >
                  {busy ? <Loader2 size={14} className="animate-spin" aria-hidden /> : <RotateCw size={14} aria-hidden />}
                </Button>
              </TooltipTrigger>
              <TooltipContent>{busy ? t.history.retranscribing : t.history.retranscribe}</TooltipContent>
            </Tooltip>
          )}
          <div
            data-slot="take-actions"
            className={menuOpen ? actionsOpenClass : actionsClass}
            data-row-icons={menuOpen ? "shown" : undefined}
          >
            {take.audioFile && <RecordingPlayer takeId={take.id} />}
            {!error && <CopyButton text={take.output} label={t.common.copyText} />}
            <TakeMenu
              take={take}
              folders={folders}
              error={error}
              onOpenChange={setMenuOpen}
              onEdit={() => setEditing(true)}
              onMove={(id) => void move(id)}
              onDelete={() => setConfirming(true)}
            />
          </div>
        </div>
      </div>
      <LazyConfirm
        open={confirming}
        onOpenChange={setConfirming}
        title={t.history.deleteTitle}
        body={t.history.deleteBody}
        confirmLabel={t.common.delete}
        onConfirm={remove}
      />
    </div>
  );
}

interface TakeMenuProps {
  take: Take;
  folders: readonly Folder[];
  error: boolean;
  onOpenChange: (open: boolean) => void;
  onEdit: () => void;
  onMove: (folderId: string | null) => void;
  onDelete: () => void;
}

function TakeMenu({ take, folders, error, onOpenChange, onEdit, onMove, onDelete }: TakeMenuProps) {
  const t = useMessages();
  const editAfterClose = useAfterMenuCloses(onEdit);
  return (
    <LazyMenu label={t.history.moreActions} align="end" onOpenChange={onOpenChange} onCloseAutoFocus={editAfterClose.onCloseAutoFocus}>
      {() => {
        const tree = flattenFolders(folders);
        return (
          <>
            {!error && <DropdownMenuItem onSelect={editAfterClose.schedule}>{t.common.edit}</DropdownMenuItem>}
            <DropdownMenuSub>
              <DropdownMenuSubTrigger disabled={tree.length === 0}>{t.history.moveTo}</DropdownMenuSubTrigger>
              <DropdownMenuSubContent>
                {tree.map(({ folder, depth }) => (
                  <DropdownMenuItem
                    key={folder.id}
                    disabled={folder.id === take.folderId}
                    style={{ paddingLeft: 8 + 12 * depth }}
                    onSelect={() => onMove(folder.id)}
                  >
                    {folder.name}
                  </DropdownMenuItem>
                ))}
              </DropdownMenuSubContent>
            </DropdownMenuSub>
            {take.folderId && <DropdownMenuItem onSelect={() => onMove(null)}>{t.history.removeFromCategory}</DropdownMenuItem>}
            <DropdownMenuSeparator />
            <DropdownMenuItem variant="destructive" onSelect={onDelete}>
              {t.history.deleteMenu}
            </DropdownMenuItem>
          </>
        );
      }}
    </LazyMenu>
  );
}

/** A tooltip made only once `live` holds (the pointer came to its row); until then the element alone. */
function HoverTip({ live, label, children }: { live: boolean; label: string; children: React.ReactElement }) {
  if (!live) return children;
  return (
    <Tooltip>
      <TooltipTrigger asChild>{children}</TooltipTrigger>
      <TooltipContent>{label}</TooltipContent>
    </Tooltip>
  );
}
