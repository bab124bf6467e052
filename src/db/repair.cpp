/*
 * Brings stored rows into line with the preset table and the settings. Provider rows are settled
 * first, because the built-in row's id and the list of surviving rows are what the check of the
 * default provider works from. Old takes are then counted once, guarded by a marker row in the
 * settings table. No transaction spans the steps, so a failure keeps what earlier steps wrote and
 * a later run goes on from there.
 */
#include "db/repair.h"

#include <algorithm>

#include "ai/presets.h"
#include "db/settings.h"
#include "log.h"
#include "word_count.h"

namespace qv::db {

Result<std::pair<std::string, std::vector<ProviderRecord>>> ensure_builtin_provider(Pool& pool)
{
    auto presets = ai::builtin_presets();
    // The first preset is taken as the built-in service, so the table must not be empty and its
    // order matters.
    const auto& builtin = presets.front();
    auto rows = QV_TRY(load_providers(pool));
    std::vector<ProviderRecord> kept;
    for (auto& row : rows) {
        bool known = std::any_of(presets.begin(), presets.end(), [&](const ai::Preset& p) { return p.id == row.preset; });
        if (known) {
            kept.push_back(std::move(row));
            continue;
        }
        QV_TRY(delete_provider_row(pool, row.id));
    }
    auto found = std::find_if(kept.begin(), kept.end(), [&](const ProviderRecord& r) { return r.preset == builtin.id; });
    if (found != kept.end()) {
        // Only the base URL is forced to the preset's value; the name, model and options the row
        // already has are passed back unchanged.
        if (found->base_url != builtin.base_url) {
            ProviderInput input {found->preset, found->name, builtin.base_url, found->api_key, found->model, found->options};
            // The key column is written back as it was: a key still kept there must not be lost.
            QV_TRY(write_provider(pool, found->id, input, found->api_key));
        }
        return std::make_pair(found->id, std::move(kept));
    }
    ProviderInput input {builtin.id, "Quorvane", builtin.base_url, "", builtin.default_model, nullptr};
    auto created = QV_TRY(insert_provider(pool, input));
    auto id = created.id;
    kept.push_back(std::move(created));
    return std::make_pair(std::move(id), std::move(kept));
}

Result<void> ensure_default_provider(Pool& pool, const std::string& builtin_id,
                                     const std::vector<ProviderRecord>& providers)
{
    QV_TRY(update_settings(pool, [&](AppSettings& settings) {
        const auto& current = settings.default_transcription_provider_id;
        // The id of a row that the provider step deleted matches nothing here and is replaced like
        // an unset one; returning false skips the write.
        if (current && std::any_of(providers.begin(), providers.end(),
                                   [&](const ProviderRecord& r) { return r.id == *current; }))
            return false;
        settings.default_transcription_provider_id = builtin_id;
        return true;
    }));
    return {};
}

Result<void> backfill_usage(Pool& pool)
{
    std::size_t counted = 0;
    {
        // Counts and marker are committed together, so a run that fails halfway leaves no marker
        // and the next one can start over without counting a take twice.
        auto tx = QV_TRY(pool.begin());
        auto done = QV_TRY(tx.fetch_optional("SELECT value FROM settings WHERE key = ?1", {"usage_backfilled"}));
        if (done && done->find("value") && !std::holds_alternative<std::nullptr_t>(*done->find("value"))) return {};
        auto takes = QV_TRY(tx.fetch_all("SELECT id, output, duration_ms, created_at, status FROM takes"));
        for (const auto& take : takes) {
            auto id = QV_TRY(take.text("id"));
            auto output = QV_TRY(take.text("output"));
            auto duration = QV_TRY(take.integer("duration_ms"));
            auto created_at = QV_TRY(take.text("created_at"));
            auto status = QV_TRY(take.text("status"));
            auto words = static_cast<std::int64_t>(count_words(output));
            QV_TRY(tx.execute("UPDATE takes SET word_count = ?2 WHERE id = ?1", {id, words}));
            // Word counts go to every take, usage rows only to those with status "ok": of three
            // takes with two ok, three are updated, two rows are inserted and the log reports 3.
            if (status == "ok")
                QV_TRY(tx.execute("INSERT INTO usage (id, created_at, words, duration_ms) VALUES (?1, ?2, ?3, ?4)",
                                  {new_id(), created_at, words, duration}));
        }
        // Written even when there are no takes, so that takes added later are not picked up by the
        // next start.
        QV_TRY(tx.execute("INSERT INTO settings (key, value) VALUES (?1, ?2)", {"usage_backfilled", stored_now()}));
        QV_TRY(tx.commit());
        counted = takes.size();
    }
    if (counted > 0) log::info("quorvane_lib::db::usage", "usage: counted {} take(s) from before", counted);
    return {};
}

Result<void> repair_startup_data(Pool& pool, const EnvReader& getenv)
{
    QV_TRY(rewrite_unreadable_settings(pool));
    auto [builtin_id, providers] = QV_TRY(ensure_builtin_provider(pool));
    QV_TRY(ensure_default_provider(pool, builtin_id, providers));
    QV_TRY(backfill_usage(pool));
    // Read only now, so that the language comes from the settings as the steps above left them.
    auto settings = QV_TRY(load_settings(pool));
    apply_language_setting(settings.language, getenv);
    return {};
}

Result<void> repair_startup_data(Pool& pool)
{
    return repair_startup_data(pool, [](const char* name) { return std::getenv(name); });
}

}  // namespace qv::db
