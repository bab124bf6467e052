// Pure helpers of the service settings: labels, the host shown in the hint, and the input an
// editor sends, built and checked from its three fields.
import { BUILTIN_PRESET_ID } from "@/lib/platform";
import type { Preset, ProviderInput, ProviderRecord } from "@/lib/types";

export function presetLabel(preset: Preset, builtInText: string): string {
  return preset.id === BUILTIN_PRESET_ID ? builtInText : preset.label;
}

/** The host and port of a URL, or the text itself when it is not one. */
export function urlHost(text: string): string {
  try {
    const host = new URL(text).host;
    return host || text;
  } catch {
    return text;
  }
}

export interface EditorFields {
  endpoint: string;
  apiKey: string;
  model: string;
}

export function editorInput(preset: Preset, saved: ProviderRecord | null, fields: EditorFields): ProviderInput {
  return {
    preset: preset.id,
    name: preset.label,
    baseUrl: fields.endpoint.trim(),
    apiKey: fields.apiKey.trim(),
    model: fields.model.trim(),
    options: saved ? saved.options : {},
  };
}

/** An endpoint and a model are needed, and a key only where the service asks for one. */
export function inputIsValid(preset: Preset, input: ProviderInput): boolean {
  return input.baseUrl !== "" && input.model !== "" && (!preset.needsKey || input.apiKey !== "");
}

export function initialFields(preset: Preset, saved: ProviderRecord | null): EditorFields {
  return {
    endpoint: saved ? saved.baseUrl : preset.baseUrl,
    apiKey: saved ? saved.apiKey : "",
    model: saved ? saved.model : preset.defaultModel,
  };
}
