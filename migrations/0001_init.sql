-- The application's tables: settings, speech providers, folders and takes.

-- Key/value store: "app" holds the settings document, "usage_backfilled" marks the usage back-fill.
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);

-- One row per speech-to-text service; the other rows keep their keys so switching back needs none.
CREATE TABLE IF NOT EXISTS providers (
    id TEXT PRIMARY KEY,
    preset TEXT NOT NULL,
    name TEXT NOT NULL,
    base_url TEXT NOT NULL,
    api_key TEXT NOT NULL DEFAULT '',
    model TEXT NOT NULL,
    options TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS folders (
    id TEXT PRIMARY KEY,
    parent_id TEXT REFERENCES folders (id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    position INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_folders_parent ON folders (parent_id, position);

-- An edit changes output, the text shown and copied, and never transcript.
CREATE TABLE IF NOT EXISTS takes (
    id TEXT PRIMARY KEY,
    folder_id TEXT REFERENCES folders (id) ON DELETE CASCADE,
    transcript TEXT NOT NULL DEFAULT '',
    output TEXT NOT NULL DEFAULT '',
    duration_ms INTEGER NOT NULL DEFAULT 0,
    latency_ms INTEGER NOT NULL DEFAULT 0,
    word_count INTEGER NOT NULL DEFAULT 0,
    transcription_model TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'ok',
    error TEXT,
    audio_file TEXT,
    peaks TEXT,
    created_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_takes_folder ON takes (folder_id, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_takes_created ON takes (created_at DESC);
