#include "ai/mod.h"

#include <fmt/format.h>

#include <array>
#include <cmath>

#include "ai/strict_json.h"
#include "audio/wav.h"
#include "error_texts.h"
#include "language.h"
#include "log.h"
#include "state.h"

namespace qv::ai {

namespace {

constexpr std::string_view target = "quorvane_lib::ai";

// Puts a record's earlier key back after a failed row change; a failure here can only be logged.
void restore_key(CredentialStore& keys, const std::string& id, const std::optional<std::string>& old_key)
{
    auto restored = old_key && !old_key->empty() ? keys.write(id, *old_key) : keys.remove(id);
    if (!restored) log::error(target, "could not restore the key of provider {}: {}", id, error_message(restored.error()));
}

// Joins a row with its key.
Result<ProviderRecord> with_key(db::Pool& pool, CredentialStore& keys, ProviderRecord record)
{
    if (!record.api_key.empty()) {
        // A key from before keys moved out of the table: the column is emptied only once the store
        // holds the key, so a keyring failure never loses it.
        auto moved = keys.write(record.id, record.api_key);
        if (!moved) {
            log::warn(target, "could not move the key of provider {} to the keyring: {}", record.id,
                      error_message(moved.error()));
            return record;
        }
        auto cleared = db::clear_api_key_column(pool, record.id);
        if (!cleared) {
            log::warn(target, "could not empty the key column of provider {}: {}", record.id,
                      error_message(cleared.error()));
            return record;
        }
        // The file must not keep a copy of the key in free space or in its write-ahead log.
        if (auto wiped = db::wipe_free_space(pool); !wiped)
            log::warn(target, "the key of provider {} moved to the keyring, but an old copy may remain in the database "
                      "file until it is next rewritten: {}", record.id, error_message(wiped.error()));
        return record;
    }
    auto key = keys.read(record.id);
    if (!key) {
        if (!is_keyring_unavailable(key.error())) return std::move(key).error();
        // No keyring: the record is still usable; only a session token this process holds is known.
        // A record this process has seen with a key is not: a request without it would be refused
        // for a reason the user cannot see.
        auto remembered = keys.in_memory(record.id);
        record.key_unavailable = !remembered;
        record.key_unreadable = !remembered && keys.known_to_have_key(record.id);
        if (record.key_unreadable) log::warn(target, "the keyring cannot give the key of provider {} now", record.id);
        record.api_key = remembered.value_or("");
        return record;
    }
    keys.note_key(record.id, key->has_value() && !(*key)->empty() ? KeySeen::With : KeySeen::Without);
    record.api_key = key->value_or("");
    return record;
}

// The key a record has now: the column's when it still holds one, else the store's; none when no
// keyring can be reached (nothing could be put back then either).
Result<std::optional<std::string>> current_key(CredentialStore& keys, const ProviderRecord& row)
{
    if (!row.api_key.empty()) return std::optional<std::string> {row.api_key};
    auto key = keys.read(row.id);
    if (!key && is_keyring_unavailable(key.error())) return keys.in_memory(row.id);
    return key;
}

// Stores (or removes, when empty) a record's key. Without a keyring a key cannot be stored, and that
// fails, except the built-in service's session token, which this process then keeps in memory;
// removing one is skipped (what the keyring may hold stays there untouched).
Result<void> put_key(CredentialStore& keys, const std::string& id, std::string_view preset, const std::string& key)
{
    auto put = key.empty() ? keys.remove(id) : keys.write(id, key);
    if (put) {
        keys.forget_in_memory(id);
        keys.note_key(id, key.empty() ? KeySeen::Without : KeySeen::With);
        return put;
    }
    if (!is_keyring_unavailable(put.error())) return put;
    if (key.empty()) {
        keys.forget_in_memory(id);
        log::warn(target, "no keyring: a key of provider {} that it may hold is left there", id);
        return {};
    }
    if (preset == builtin_preset_id) {
        keys.keep_in_memory(id, key);
        log::warn(target, "no keyring: the session token is kept until Quorvane quits");
        return {};
    }
    return put;
}

Result<CredentialStore*> credentials_of(AppState& state)
{
    if (!state.credentials || !state.pool) return credential_store_error("the keyring is not set up");
    return state.credentials.get();
}

}  // namespace

Result<ProviderRecord> load_provider(db::Pool& pool, CredentialStore& keys, std::string_view id)
{
    auto row = QV_TRY(db::load_provider(pool, id));
    return with_key(pool, keys, std::move(row));
}

Result<std::vector<ProviderRecord>> load_providers(db::Pool& pool, CredentialStore& keys)
{
    auto rows = QV_TRY(db::load_providers(pool));
    std::vector<ProviderRecord> records;
    records.reserve(rows.size());
    for (auto& row : rows) records.push_back(QV_TRY(with_key(pool, keys, std::move(row))));
    return records;
}

Result<ProviderRecord> insert_provider(db::Pool& pool, CredentialStore& keys, const ProviderInput& input)
{
    std::string id = db::new_id();
    if (!input.api_key.empty()) QV_TRY(put_key(keys, id, input.preset, input.api_key));
    auto inserted = db::insert_provider_with_id(pool, id, input);
    if (!inserted) {
        if (!input.api_key.empty()) {
            keys.forget_in_memory(id);
            restore_key(keys, id, std::nullopt);
        }
        return std::move(inserted).error();
    }
    inserted->api_key = input.api_key;
    return inserted;
}

Result<ProviderRecord> write_provider(db::Pool& pool, CredentialStore& keys, std::string_view id,
                                      const ProviderInput& input)
{
    auto row = QV_TRY(db::load_provider(pool, id));
    auto old_key = QV_TRY(current_key(keys, row));
    QV_TRY(put_key(keys, row.id, input.preset, input.api_key));
    auto written = db::write_provider(pool, id, input);
    if (!written) {
        restore_key(keys, row.id, old_key);
        return std::move(written).error();
    }
    written->api_key = input.api_key;
    return written;
}

Result<void> delete_provider_row(db::Pool& pool, CredentialStore& keys, std::string_view id)
{
    std::string record_id(id);
    auto old_key = keys.read(record_id);
    if (!old_key) {
        if (!is_keyring_unavailable(old_key.error())) return std::move(old_key).error();
        // No keyring: the row goes; whatever the keyring may hold for it stays there.
        log::warn(target, "no keyring: a key of deleted provider {} that it may hold is left there", record_id);
        QV_TRY(db::delete_provider_row(pool, id));
        keys.forget_in_memory(record_id);
        keys.note_key(record_id, KeySeen::Without);
        return {};
    }
    QV_TRY(keys.remove(record_id));
    auto deleted = db::delete_provider_row(pool, id);
    if (!deleted) {
        restore_key(keys, record_id, *old_key);
        return std::move(deleted).error();
    }
    keys.forget_in_memory(record_id);
    keys.note_key(record_id, KeySeen::Without);
    return {};
}

Result<ProviderRecord> resolve_provider(db::Pool& pool, CredentialStore& keys,
                                        const std::optional<std::string>& default_id)
{
    if (default_id) {
        auto record = load_provider(pool, keys, *default_id);
        if (record) return record;
    }
    auto records = QV_TRY(load_providers(pool, keys));
    if (records.size() == 1) return std::move(records.front());
    return AppError::provider(error_sentence("provider.none_set_up"));
}

Result<ProviderRecord> load_provider(AppState& state, std::string_view id)
{
    auto* keys = QV_TRY(credentials_of(state));
    return load_provider(*state.pool, *keys, id);
}

Result<std::vector<ProviderRecord>> load_providers(AppState& state)
{
    auto* keys = QV_TRY(credentials_of(state));
    return load_providers(*state.pool, *keys);
}

Result<ProviderRecord> resolve_provider(AppState& state, const std::optional<std::string>& default_id)
{
    auto* keys = QV_TRY(credentials_of(state));
    return resolve_provider(*state.pool, *keys, default_id);
}

Result<ProviderRecord> insert_provider(AppState& state, const ProviderInput& input)
{
    auto* keys = QV_TRY(credentials_of(state));
    return insert_provider(*state.pool, *keys, input);
}

Result<ProviderRecord> write_provider(AppState& state, std::string_view id, const ProviderInput& input)
{
    auto* keys = QV_TRY(credentials_of(state));
    return write_provider(*state.pool, *keys, id, input);
}

Result<void> delete_provider_row(AppState& state, std::string_view id)
{
    auto* keys = QV_TRY(credentials_of(state));
    return delete_provider_row(*state.pool, *keys, id);
}

Json serialize_provider(const ProviderRecord& record)
{
    Json out = Json::object();
    out["id"] = record.id;
    out["preset"] = record.preset;
    out["name"] = record.name;
    out["baseUrl"] = record.base_url;
    out["apiKey"] = record.api_key;
    out["model"] = record.model;
    out["options"] = record.options;
    out["createdAt"] = record.created_at;
    out["updatedAt"] = record.updated_at;
    // Only when the keyring could not be reached: the page then shows the key as unknown.
    if (record.key_unavailable) out["keyUnavailable"] = true;
    return out;
}

Json serialize_preset(const Preset& preset)
{
    Json out = Json::object();
    out["id"] = preset.id;
    out["label"] = preset.label;
    out["baseUrl"] = preset.base_url;
    out["defaultModel"] = preset.default_model;
    out["models"] = preset.models;
    out["keyUrl"] = preset.key_url;
    out["note"] = preset.note;
    out["opus"] = preset.opus;
    out["needsKey"] = preset.needs_key;
    return out;
}

Result<ProviderInput> deserialize_provider_input(const Json& value)
{
    static constexpr std::array<std::string_view, 5> text_fields {"preset", "name", "baseUrl", "apiKey", "model"};
    ProviderInput input;
    std::array<std::string*, 5> slots {&input.preset, &input.name, &input.base_url, &input.api_key, &input.model};
    input.options = nullptr;

    if (value.is_array()) {
        if (value.size() < text_fields.size())
            return AppError::json(fmt::format("invalid length {}, expected struct ProviderInput with 6 elements", value.size()));
        if (value.size() > text_fields.size() + 1)
            return AppError::json(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
        for (std::size_t i = 0; i < text_fields.size(); ++i) {
            if (!value[i].is_string()) return AppError::json(invalid_type(value[i], "a string"));
            *slots[i] = value[i].get<std::string>();
        }
        if (value.size() == text_fields.size() + 1) input.options = value[text_fields.size()];
        return input;
    }
    if (!value.is_object()) return AppError::json(invalid_type(value, "struct ProviderInput"));

    std::array<bool, 5> seen {};
    for (const auto& [key, field] : value.items()) {
        if (key == "options") {
            input.options = field;
            continue;
        }
        for (std::size_t i = 0; i < text_fields.size(); ++i) {
            if (key != text_fields[i]) continue;
            if (!field.is_string()) return AppError::json(invalid_type(field, "a string"));
            *slots[i] = field.get<std::string>();
            seen[i] = true;
        }
    }
    for (std::size_t i = 0; i < text_fields.size(); ++i)
        if (!seen[i]) return AppError::json(fmt::format("missing field `{}`", text_fields[i]));
    return input;
}

Result<ProviderInput> parse_provider_input(std::string_view text)
{
    auto parsed = parse_strict(text);
    if (!parsed.ok) return AppError::json(parsed.error);
    return deserialize_provider_input(parsed.value);
}

std::vector<float> test_tone()
{
    constexpr std::size_t sample_count = 8'000;
    constexpr float angular_step = 1382.3008f;  // 2π × 220 in single precision
    constexpr float rate = 16'000.0f;
    constexpr float peak = 0.05f;
    std::vector<float> tone(sample_count);
    for (std::size_t i = 0; i < sample_count; ++i) tone[i] = std::sin(static_cast<float>(i) * angular_step / rate) * peak;
    return tone;
}

SpeechEndpoint speech_endpoint(const ProviderRecord& record)
{
    return SpeechEndpoint {record.preset, record.base_url, record.api_key, record.model, record.key_unavailable,
                           record.key_unreadable};
}

Result<Transcription> transcribe(const audio::EncodedAudio& audio, const ProviderRecord& record, Polish polish,
                                 Layout layout, const HttpClient& http)
{
    if (audio.wav_samples) {
        auto samples = *audio.wav_samples;
        SpeechUpload upload {false, BodySource {audio::wav_size(samples.size()),
                                                [samples](std::uint64_t offset, std::span<char> out) {
                                                    audio::read_wav_range(samples, offset, out);
                                                }}};
        return transcribe(upload, speech_endpoint(record), polish, layout, http);
    }
    SpeechUpload upload {audio.format == audio::AudioFormat::OggOpus, audio.bytes};
    return transcribe(upload, speech_endpoint(record), polish, layout, http);
}

}  // namespace qv::ai
