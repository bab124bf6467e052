-- Numbers only, and no reference to takes: the usage calendar outlives deleted and expired takes.
CREATE TABLE IF NOT EXISTS usage (
    id TEXT PRIMARY KEY,
    created_at TEXT NOT NULL,
    words INTEGER NOT NULL,
    duration_ms INTEGER NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_usage_created ON usage (created_at);
