// The Settings section that chooses the speech-to-text service, and the dialog that sets up a
// service other than the built-in one. Records are created and updated here, never deleted.
import { ExternalLink } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { SettingsRow, SettingsSection } from "@/components/PageLayout";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { openLink } from "@/lib/openLink";
import { Api } from "@/lib/api";
import { errorText } from "@/lib/errors";
import { showError } from "@/lib/showError";
import { BUILTIN_PRESET_ID } from "@/lib/platform";
import { useAppStore, useMessages } from "@/lib/store";
import type { Preset, ProviderRecord } from "@/lib/types";
import { editorInput, initialFields, inputIsValid, presetLabel, urlHost, type EditorFields } from "./providerInput";


/** Reads the providers again, then makes the record the default. */
async function makeDefault(id: string): Promise<void> {
  const store = useAppStore.getState();
  try {
    await store.refreshProviders();
    await useAppStore.getState().patchSettings({ defaultTranscriptionProviderId: id });
  } catch (failure) {
    showError(failure);
  }
}

export function ServiceSettings() {
  const t = useMessages();
  const settings = useAppStore((state) => state.settings);
  const providers = useAppStore((state) => state.providers);
  const presets = useAppStore((state) => state.presets);
  const [editing, setEditing] = useState<Preset | null>(null);

  const current = providers.find((record) => record.id === settings?.defaultTranscriptionProviderId);
  const currentPreset = current ? presets.find((preset) => preset.id === current.preset) : undefined;
  const savedFor = (presetId: string) => providers.find((record) => record.preset === presetId) ?? null;

  const pick = async (id: string) => {
    const preset = presets.find((p) => p.id === id);
    if (!preset) return;
    if (preset.id !== BUILTIN_PRESET_ID) {
      setEditing(preset);
      return;
    }
    let record = savedFor(BUILTIN_PRESET_ID);
    if (!record) {
      try {
        record = await Api.createProvider({
          preset: BUILTIN_PRESET_ID,
          name: preset.label,
          baseUrl: preset.baseUrl,
          apiKey: "",
          model: preset.defaultModel,
        });
      } catch (failure) {
        showError(failure);
        return;
      }
    }
    await makeDefault(record.id);
  };

  return (
    <SettingsSection title={t.service.advanced}>
      <SettingsRow
        label={t.service.byok}
        hint={
          current && currentPreset && currentPreset.id !== BUILTIN_PRESET_ID ? (
            <span className="flex min-w-0 items-center gap-1">
              <span>{urlHost(current.baseUrl)}</span>
              {" · "}
              <span className="machine truncate font-mono">{current.model}</span>
              <Button variant="link" size="sm" className="h-auto px-1 text-xs" onClick={() => setEditing(currentPreset)}>
                {t.common.edit}
              </Button>
            </span>
          ) : undefined
        }
        control={
          <Select value={currentPreset?.id ?? ""} onValueChange={(id) => void pick(id)}>
            <SelectTrigger className="w-56" aria-label={t.service.byok}>
              <SelectValue placeholder={t.service.choose} />
            </SelectTrigger>
            <SelectContent>
              {presets.map((preset) => (
                <SelectItem key={preset.id} value={preset.id}>
                  {presetLabel(preset, t.service.builtIn)}
                </SelectItem>
              ))}
            </SelectContent>
          </Select>
        }
      />
      {editing && (
        <ProviderEditor
          preset={editing}
          saved={savedFor(editing.id)}
          onClose={() => setEditing(null)}
          onSaved={(id) => void makeDefault(id)}
        />
      )}
    </SettingsSection>
  );
}

export interface FieldBlockProps {
  label: string;
  htmlFor: string;
  hint?: ReactNode;
  action?: ReactNode;
  children: ReactNode;
}

export function FieldBlock({ label, htmlFor, hint, action, children }: FieldBlockProps) {
  return (
    <div className="flex flex-col gap-1.5">
      <div className="flex items-center justify-between">
        <label htmlFor={htmlFor} className="text-[13px] font-medium">
          {label}
        </label>
        {action}
      </div>
      {children}
      {hint && <p className="text-xs text-muted-foreground">{hint}</p>}
    </div>
  );
}

export interface ProviderEditorProps {
  preset: Preset;
  saved: ProviderRecord | null;
  onClose: () => void;
  onSaved: (id: string) => void;
}

const fieldClass =
  "h-9 w-full rounded-md border border-input bg-card px-3 text-[13px] outline-none focus-visible:ring-2 focus-visible:ring-ring";

export function ProviderEditor({ preset, saved, onClose, onSaved }: ProviderEditorProps) {
  const t = useMessages();
  const [fields, setFields] = useState<EditorFields>(() => initialFields(preset, saved));
  const [checking, setChecking] = useState(false);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);
  const [saving, setSaving] = useState(false);
  const endpoint = useRef<HTMLInputElement>(null);
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  const input = editorInput(preset, saved, fields);
  const valid = inputIsValid(preset, input);
  const set = (key: keyof EditorFields) => (event: React.ChangeEvent<HTMLInputElement>) => setFields({ ...fields, [key]: event.target.value });

  const check = async () => {
    setResult(null);
    setChecking(true);
    try {
      const text = await Api.checkProvider(input);
      if (live.current) setResult({ ok: true, text });
    } catch (failure) {
      if (live.current) setResult({ ok: false, text: errorText(failure) });
    } finally {
      if (live.current) setChecking(false);
    }
  };

  const save = async () => {
    if (!valid || saving) return;
    setSaving(true);
    try {
      const record = saved ? await Api.updateProvider(saved.id, input) : await Api.createProvider(input);
      onClose();
      onSaved(record.id);
    } catch (failure) {
      showError(failure);
      if (live.current) setSaving(false);
    }
  };

  const listId = `models-${preset.id}`;
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent
        className="max-w-md"
        onOpenAutoFocus={(event) => {
          event.preventDefault();
          endpoint.current?.focus();
        }}
      >
        <DialogHeader>
          <DialogTitle>{preset.label}</DialogTitle>
          <DialogDescription>{preset.note}</DialogDescription>
        </DialogHeader>
        <form
          className="flex flex-col gap-4"
          onSubmit={(event) => {
            event.preventDefault();
            void save();
          }}
        >
          <FieldBlock label={t.service.endpoint} htmlFor="provider-endpoint" hint={t.service.endpointHint}>
            <input
              id="provider-endpoint"
              ref={endpoint}
              value={fields.endpoint}
              spellCheck={false}
              onChange={set("endpoint")}
              className={`${fieldClass} machine font-mono`}
            />
          </FieldBlock>
          <FieldBlock
            label={t.service.apiKey}
            htmlFor="provider-key"
            hint={saved?.keyUnavailable ? t.service.keyUnavailable : preset.needsKey ? undefined : t.service.apiKeyOptional}
            action={
              preset.keyUrl ? (
                <Button
                  variant="link"
                  size="sm"
                  className="h-auto px-0 text-xs"
                  onClick={() => void openLink(preset.keyUrl)}
                >
                  {t.service.getKey}
                  <ExternalLink size={12} aria-hidden />
                </Button>
              ) : undefined
            }
          >
            <input
              id="provider-key"
              type="password"
              autoComplete="off"
              spellCheck={false}
              placeholder={saved?.keyUnavailable ? t.service.keyUnknown : t.service.pasteKey}
              value={fields.apiKey}
              onChange={set("apiKey")}
              className={fieldClass}
            />
          </FieldBlock>
          <FieldBlock label={t.service.model} htmlFor="provider-model" hint={t.service.modelHint}>
            <input
              id="provider-model"
              list={listId}
              spellCheck={false}
              value={fields.model}
              onChange={set("model")}
              className={`${fieldClass} machine font-mono`}
            />
            <datalist id={listId}>
              {preset.models.map((model) => (
                <option key={model} value={model} />
              ))}
            </datalist>
          </FieldBlock>
          <div className="flex flex-col items-start gap-2">
            <Button variant="outline" size="sm" disabled={!valid || checking} onClick={() => void check()}>
              {checking ? t.common.checking : t.service.check}
            </Button>
            {result && (
              <p role="status" className={result.ok ? "text-xs" : "text-xs break-all text-destructive"}>
                {result.text}
              </p>
            )}
          </div>
          <DialogFooter>
            <Button variant="outline" onClick={onClose}>
              {t.common.cancel}
            </Button>
            <Button type="submit" disabled={!valid || saving}>
              {saving ? t.common.saving : t.common.save}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
