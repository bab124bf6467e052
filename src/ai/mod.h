// Provider records with their keys: the rows of `providers` (db/providers.h) joined with the secret
// that the credential store keeps for each record, their JSON forms for the page, the strict reading
// of a provider the page sends, and the rule that picks the provider of a dictation run.
// Used by the provider and account commands, the dictation run, re-transcription and the start-up
// repair.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/credentials.h"
#include "ai/presets.h"
#include "ai/transcribe.h"
#include "app.h"
#include "audio/opus.h"
#include "db/providers.h"

namespace qv::ai {

using db::ProviderInput;
using db::ProviderRecord;

// Every operation reads and writes the key through the credential store; the `api_key` column is left
// empty. A key still found in the column (written before keys moved out of the table) is moved to the
// store on reading, and the column emptied only once the store holds it.
Result<ProviderRecord> load_provider(db::Pool& pool, CredentialStore& keys, std::string_view id);
Result<std::vector<ProviderRecord>> load_providers(db::Pool& pool, CredentialStore& keys);
// The key is stored before the row is inserted; a failed insert takes it out again.
Result<ProviderRecord> insert_provider(db::Pool& pool, CredentialStore& keys, const ProviderInput& input);
// The key is replaced (or removed when empty) before the row is rewritten; a failed rewrite puts the
// old key back. An unknown id is NotFound and touches nothing.
Result<ProviderRecord> write_provider(db::Pool& pool, CredentialStore& keys, std::string_view id,
                                      const ProviderInput& input);
// The key is removed first (its failure is returned and the row kept); a failed delete puts it back.
Result<void> delete_provider_row(db::Pool& pool, CredentialStore& keys, std::string_view id);

// The provider of a dictation run: the default one when it can be loaded, else the only record;
// none or several: "No speech-to-text service is set up. Choose one in Settings."
Result<ProviderRecord> resolve_provider(db::Pool& pool, CredentialStore& keys,
                                        const std::optional<std::string>& default_id);

// The same operations on the application's pool and credential store.
Result<ProviderRecord> load_provider(AppState& state, std::string_view id);
Result<std::vector<ProviderRecord>> load_providers(AppState& state);
Result<ProviderRecord> resolve_provider(AppState& state, const std::optional<std::string>& default_id);
Result<ProviderRecord> insert_provider(AppState& state, const ProviderInput& input);
Result<ProviderRecord> write_provider(AppState& state, std::string_view id, const ProviderInput& input);
Result<void> delete_provider_row(AppState& state, std::string_view id);

// {id, preset, name, baseUrl, apiKey, model, options, createdAt, updatedAt}
Json serialize_provider(const ProviderRecord& record);
// {id, label, baseUrl, defaultModel, models, keyUrl, note, opus, needsKey}
Json serialize_preset(const Preset& preset);

// A provider as the page sends it: an object with string `preset`, `name`, `baseUrl`, `apiKey`,
// `model` and any `options` (absent: null), unknown keys ignored; or an array of those five or six
// values in that order. Errors are AppError::Json with the reader's text ("missing field `model`").
Result<ProviderInput> deserialize_provider_input(const Json& value);
// The same from JSON text, where a repeated key is refused too ("duplicate field `name`").
Result<ProviderInput> parse_provider_input(std::string_view text);

// The connection check's tone: 8,000 samples (half a second at 16 kHz) of a 220 Hz sine with a peak
// of 0.05, computed in single precision; it holds no speech.
std::vector<float> test_tone();

// What the transcription request reads of a record.
SpeechEndpoint speech_endpoint(const ProviderRecord& record);

// Sends upload-ready audio to the record's provider (transcribe.h); `polish` and `layout` are the
// settings of the same names, sent to the built-in service only.
Result<Transcription> transcribe(const audio::EncodedAudio& audio, const ProviderRecord& record, Polish polish,
                                 Layout layout, const HttpClient& http);

}  // namespace qv::ai
