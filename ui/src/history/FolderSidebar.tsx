// The History view's left column: the All row and the tree of categories, with create, rename,
// nest, pin, delete, and drops of takes and categories.
import { ChevronRight, EllipsisVertical, Pin, Plus } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type DragEvent } from "react";
import { Button } from "@/components/ui/button";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { Api } from "@/lib/api";
import { showError } from "@/lib/showError";
import { useAppStore, useMessages } from "@/lib/store";
import type { Folder } from "@/lib/types";
import { cn } from "@/lib/utils";
import { useAfterMenuCloses } from "./hooks";
import { DRAG_TYPE, childrenLookup, dragPayloadText, folderAncestors, parseDragPayload, setDragLabel, type DragPayload } from "./takeFormat";


export interface FolderSidebarProps {
  folders: readonly Folder[];
  loaded?: boolean;
  selected: string | null;
  onSelect: (id: string | null) => void;
  onChanged: () => void;
}

export function FolderSidebar({ folders, loaded = true, selected, onSelect, onChanged }: FolderSidebarProps) {
  const t = useMessages();
  const pinned = useAppStore((state) => state.settings?.currentFolderId ?? null);
  const patchSettings = useAppStore((state) => state.patchSettings);
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());
  const [renaming, setRenaming] = useState<string | null>(null);
  const children = useMemo(() => childrenLookup(folders), [folders]);

  useEffect(() => {
    if (selected === null) return;
    const folder = folders.find((f) => f.id === selected);
    const above = folderAncestors(folders, folder);
    if (above.length === 0) return;
    setExpanded((current) => {
      if (above.every((f) => current.has(f.id))) return current;
      const next = new Set(current);
      above.forEach((f) => next.add(f.id));
      return next;
    });
  }, [selected, folders]);

  const toggle = (id: string) =>
    setExpanded((current) => {
      const next = new Set(current);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const create = async () => {
    try {
      const folder = await Api.createFolder(selected, t.folders.new);
      if (selected !== null) setExpanded((current) => new Set(current).add(selected));
      onChanged();
      setRenaming(folder.id);
    } catch (failure) {
      showError(failure);
    }
  };

  const drop = (target: Folder, payload: DragPayload) => {
    if (payload.id === target.id) return;
    const work = payload.kind === "take" ? Api.moveTake(payload.id, target.id) : Api.moveFolder(payload.id, target.id);
    work.then(onChanged, showError);
  };

  const rename = (folder: Folder, name: string) => {
    setRenaming(null);
    if (name === "" || name === folder.name) return;
    Api.renameFolder(folder.id, name).then(onChanged, showError);
  };

  const remove = async (folder: Folder) => {
    try {
      await Api.deleteFolder(folder.id, folder.takeCount > 0 || folder.folderCount > 0);
    } catch (failure) {
      showError(failure);
      return;
    }
    if (folder.id === selected) onSelect(null);
    onChanged();
    try {
      useAppStore.setState({ settings: await Api.getSettings() });
    } catch (failure) {
      showError(failure);
    }
  };

  const pin = (id: string | null) => {
    patchSettings({ currentFolderId: id }).catch(showError);
  };

  const tree: FolderTree = {
    children,
    expanded,
    selected,
    renaming,
    pinned,
    onToggle: toggle,
    onSelect,
    onRenameStart: setRenaming,
    onRenameEnd: rename,
    onDrop: drop,
    onPin: pin,
    onDelete: (folder) => void remove(folder),
  };

  return (
    <aside data-slot="folder-sidebar" className="flex h-full w-56 shrink-0 flex-col border-r border-border">
      <div className="flex items-center justify-between px-3 pt-4 pb-2">
        <span className="text-xs text-muted-foreground">{t.folders.heading}</span>
        <Button variant="ghost" size="icon-sm" aria-label={t.folders.new} onClick={() => void create()}>
          <Plus size={14} aria-hidden />
        </Button>
      </div>
      <div role="tree" aria-label={t.folders.heading} className="flex-1 overflow-y-auto px-2 pb-4">
        <FolderRow label={t.history.all} depth={0} selected={selected === null} onSelect={() => onSelect(null)} />
        {(children.get(null) ?? []).map((folder) => (
          <FolderNode key={folder.id} folder={folder} depth={0} tree={tree} />
        ))}
        {loaded && folders.length === 0 && <p className="px-3 py-2 text-xs text-muted-foreground">{t.folders.none}</p>}
      </div>
    </aside>
  );

}

/** What every node of the tree shares: the children lookup, the sidebar's state and its handlers. */
export interface FolderTree {
  children: Map<string | null, Folder[]>;
  expanded: Set<string>;
  selected: string | null;
  renaming: string | null;
  pinned: string | null;
  onToggle: (id: string) => void;
  onSelect: (id: string) => void;
  onRenameStart: (id: string) => void;
  onRenameEnd: (folder: Folder, name: string) => void;
  onDrop: (folder: Folder, payload: DragPayload) => void;
  onPin: (id: string | null) => void;
  onDelete: (folder: Folder) => void;
}

/** One folder's row and, when expanded, its children one level deeper. */
export function FolderNode({ folder, depth, tree }: { folder: Folder; depth: number; tree: FolderTree }) {
  const kids = tree.children.get(folder.id) ?? [];
  const open = tree.expanded.has(folder.id);
  const isPinned = tree.pinned === folder.id;
  return (
    <>
      <FolderRow
        label={folder.name}
        count={folder.takeCount}
        depth={depth}
        selected={tree.selected === folder.id}
        expandable={kids.length > 0}
        expanded={open}
        onToggle={() => tree.onToggle(folder.id)}
        onSelect={() => tree.onSelect(folder.id)}
        onDrop={(payload) => tree.onDrop(folder, payload)}
        draggableId={folder.id}
        pinned={isPinned}
        onPin={() => tree.onPin(isPinned ? null : folder.id)}
        renaming={tree.renaming === folder.id}
        onRenameStart={() => tree.onRenameStart(folder.id)}
        onRenameEnd={(name) => tree.onRenameEnd(folder, name)}
        onDelete={() => tree.onDelete(folder)}
      />
      {open && kids.map((kid) => <FolderNode key={kid.id} folder={kid} depth={depth + 1} tree={tree} />)}
    </>
  );
}

export interface FolderRowProps {
  label: string;
  count?: number;
  depth: number;
  selected: boolean;
  expandable?: boolean;
  expanded?: boolean;
  onToggle?: () => void;
  onSelect: () => void;
  onDrop?: (payload: DragPayload) => void;
  draggableId?: string;
  pinned?: boolean;
  onPin?: () => void;
  renaming?: boolean;
  onRenameStart?: () => void;
  onRenameEnd?: (name: string) => void;
  onDelete?: () => void;
}

/** One row of the tree; the All row gets only its label, depth, selection and onSelect. */
export function FolderRow(props: FolderRowProps) {
  const t = useMessages();
  const { label, count = 0, depth, selected, expandable = false, expanded = false, pinned = false, renaming = false } = props;
  const [over, setOver] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const renameAfterClose = useAfterMenuCloses(() => props.onRenameStart?.());
  const accepts = (event: DragEvent) => props.onDrop !== undefined && Array.from(event.dataTransfer.types).includes(DRAG_TYPE);
  const isFolder = props.draggableId !== undefined;

  const dragHandlers = props.onDrop
    ? {
        onDragOver: (event: DragEvent) => {
          if (!accepts(event)) return;
          event.preventDefault();
          event.dataTransfer.dropEffect = "move";
          setOver(true);
        },
        onDragLeave: () => setOver(false),
        onDrop: (event: DragEvent) => {
          setOver(false);
          if (!accepts(event)) return;
          event.preventDefault();
          let payload: DragPayload | null = null;
          try {
            payload = parseDragPayload(event.dataTransfer.getData(DRAG_TYPE));
          } catch {
            payload = null;
          }
          if (payload) props.onDrop?.(payload);
        },
      }
    : {};

  return (
    <div
      role="treeitem"
      aria-selected={selected}
      aria-expanded={expandable ? expanded : undefined}
      data-slot="folder-row"
      data-drop-over={over || undefined}
      draggable={isFolder && !renaming}
      onDragStart={(event) => {
        if (!props.draggableId) return;
        event.dataTransfer.setData(DRAG_TYPE, dragPayloadText({ kind: "folder", id: props.draggableId }));
        event.dataTransfer.effectAllowed = "move";
        setDragLabel(event, label);
      }}
      {...dragHandlers}
      style={{ paddingLeft: 8 + 12 * depth }}
      className={cn(
        "group flex h-8 items-center gap-1 rounded-md pr-1 text-[13px]",
        selected ? "bg-accent text-accent-foreground" : "hover:bg-accent/50",
        over && "ring-2 ring-ring",
      )}
    >
      {renaming ? (
        <RenameField name={label} onEnd={(name) => props.onRenameEnd?.(name)} />
      ) : (
        <>
          <button
            type="button"
            className="flex min-w-0 items-center gap-1 truncate text-left"
            onClick={props.onSelect}
            onDoubleClick={props.onRenameStart}
          >
            <span className="truncate">{label}</span>
            {pinned && <Pin size={12} aria-label={t.folders.pinned} className="shrink-0 text-muted-foreground" />}
          </button>
          {expandable && (
            <button
              type="button"
              aria-label={expanded ? t.folders.collapse(label) : t.folders.expand(label)}
              className="rounded p-0.5 text-muted-foreground hover:text-foreground"
              onClick={props.onToggle}
            >
              <ChevronRight size={12} className={cn("transition-transform", expanded && "rotate-90")} aria-hidden />
            </button>
          )}
          <div
            data-slot="folder-row-fill"
            className="flex h-full flex-1 items-center justify-end"
            onClick={props.onSelect}
            onDoubleClick={props.onRenameStart}
          >
            {isFolder && count > 0 && <span className="text-xs text-muted-foreground tabular-nums">{count}</span>}
          </div>
          {isFolder && (
            <DropdownMenu onOpenChange={setMenuOpen}>
              <DropdownMenuTrigger asChild>
                <Button
                  variant="ghost"
                  size="icon-sm"
                  aria-label={t.folders.actions(label)}
                  className={cn("size-6 opacity-0 group-hover:opacity-100 focus-visible:opacity-100", menuOpen && "opacity-100")}
                >
                  <EllipsisVertical size={12} aria-hidden />
                </Button>
              </DropdownMenuTrigger>
              <DropdownMenuContent
                align="start"
                onCloseAutoFocus={renameAfterClose.onCloseAutoFocus}
              >
                <DropdownMenuItem onSelect={props.onPin}>{pinned ? t.folders.stopSavingHere : t.folders.saveHere}</DropdownMenuItem>
                <DropdownMenuItem
                  onSelect={renameAfterClose.schedule}
                >
                  {t.common.rename}
                </DropdownMenuItem>
                <DropdownMenuSeparator />
                <DropdownMenuItem variant="destructive" onSelect={props.onDelete}>
                  {t.common.delete}
                </DropdownMenuItem>
              </DropdownMenuContent>
            </DropdownMenu>
          )}
        </>
      )}
    </div>
  );
}

function RenameField({ name, onEnd }: { name: string; onEnd: (name: string) => void }) {
  const [text, setText] = useState(name);
  const ref = useRef<HTMLInputElement>(null);
  const ended = useRef(false);
  useEffect(() => {
    setText(name);
    const frame = requestAnimationFrame(() => {
      ref.current?.focus();
      ref.current?.select();
    });
    return () => cancelAnimationFrame(frame);
  }, [name]);
  const end = (value: string) => {
    if (ended.current) return;
    ended.current = true;
    onEnd(value);
  };
  return (
    <input
      ref={ref}
      value={text}
      autoFocus
      spellCheck={false}
      onChange={(event) => setText(event.target.value)}
      onBlur={() => end(text.trim())}
      onKeyDown={(event) => {
        if (event.key === "Enter") {
          event.preventDefault();
          end(text.trim());
        } else if (event.key === "Escape") {
          event.preventDefault();
          event.stopPropagation();
          end("");
        }
      }}
      className="h-6 min-w-0 flex-1 rounded-md border border-input bg-card px-2 text-[13px] text-foreground outline-none focus-visible:ring-2 focus-visible:ring-ring"
    />
  );
}
