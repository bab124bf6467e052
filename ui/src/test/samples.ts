// Small documents for the view tests.
import type { Folder, Take } from "@/lib/types";

export function sampleFolder(id: string, parentId: string | null = null, overrides: Partial<Folder> = {}): Folder {
  return { id, parentId, name: id, position: 0, folderCount: 0, takeCount: 0, createdAt: "", updatedAt: "", ...overrides };
}

export function sampleTake(overrides: Partial<Take> = {}): Take {
  return {
    id: "t1",
    transcript: "hello there",
    output: "hello there",
    durationMs: 2000,
    latencyMs: null,
    wordCount: 2,
    transcriptionModel: null,
    status: "ok",
    error: null,
    audioFile: null,
    folderId: null,
    peaks: null,
    createdAt: new Date().toISOString(),
    ...overrides,
  };
}
