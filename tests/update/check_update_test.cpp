/*
 * Drives check_update() against a served manifest and looks at its JSON answer or error text, the
 * number of manifest requests, the log and the Pending state kept in the app. Rules about the
 * manifest itself sit in one table run by CheckUpdateManifest; the tests after it first change the
 * updater options, the interface language or the pending state. Pending ties the commands
 * together: a check that finds an update leaves it in checked_update, while a ready_version makes
 * later checks answer without going to the server.
 */
#include <gtest/gtest.h>

#include "language.h"
#include "update_fixture.h"

namespace fs = std::filesystem;
using namespace qv;
using namespace qv::test;

namespace {

// One row of the table: what the server sends, what check_update() must answer, and what it must
// leave in Pending.
struct ManifestCase {
    const char* name;
    int status;
    // The manifest; "{url}" and "{sig}" stand for the served bundle's address and signature.
    std::string body;
    std::optional<Json> answer;  // nothing: the update failure message
    // The address that must be kept for the install, with the same placeholder as the body; null
    // means that no update may be kept, which holds for failures and for "upToDate" alike.
    const char* checked_url = nullptr;
};

// Fills the placeholders in at run time, because the address of the served bundle comes from the
// running fixture.
std::string expand(std::string body, const std::string& url, const std::string& sig)
{
    // The search starts from the front after each replacement, so a value must not contain its own
    // placeholder or the loop would not end.
    for (auto [key, value] : {std::pair<std::string, std::string> {"{url}", url}, {"{sig}", sig}})
        for (auto at = body.find(key); at != std::string::npos; at = body.find(key)) body.replace(at, key.size(), value);
    return body;
}

// googletest finds this through the namespace of ManifestCase and shows the case name in place of
// the raw bytes of the struct.
void PrintTo(const ManifestCase& c, std::ostream* os)
{
    *os << c.name;
}

// googletest builds a new fixture object for each row.
class CheckUpdateManifest : public UpdateFixture, public ::testing::WithParamInterface<ManifestCase> {};

TEST_P(CheckUpdateManifest, answers_what_the_manifest_says)
{
    const auto& c = GetParam();
    server.set_manifest(c.status, expand(c.body, server.bundle_url(), "c2ln"));

    auto answer = check_update(app);

    // Failing rows expect one request as well: a check does not try again by itself.
    EXPECT_EQ(server.requests(manifest_path), 1);
    if (c.answer) {
        ASSERT_TRUE(answer.ok()) << error_message(answer.error());
        // Comparing the dumped text also catches a field too many, such as a version next to
        // "upToDate".
        EXPECT_EQ(answer->dump(), c.answer->dump());
    } else {
        ASSERT_FALSE(answer.ok()) << answer->dump();
        EXPECT_EQ(answer.error().kind(), AppError::Kind::Message);
        // An error status is a network failure; a manifest that came but cannot be used is told apart.
        EXPECT_EQ(error_message(answer.error()),
                  c.status == 200 ? "The update information from the server could not be read. Try again later."
                                  : failure_en);
        EXPECT_NE(log_text().find("[quorvane_lib::update][WARN] update: "), std::string::npos) << log_text();
    }
    auto& pending = app.managed<Pending>();
    if (c.checked_url) {
        ASSERT_TRUE(pending.checked_update.has_value());
        EXPECT_EQ(pending.checked_update->url, expand(c.checked_url, server.bundle_url(), ""));
        // The signature is kept exactly as the manifest gave it.
        EXPECT_EQ(pending.checked_update->signature, "c2ln");
    } else {
        EXPECT_FALSE(pending.checked_update.has_value());
    }
}

const Json up_to_date {{"state", "upToDate"}};
// The version is expected as the manifest spells it: "v0.2.10" keeps its "v".
Json available(const char* version)
{
    return Json {{"state", "available"}, {"version", version}};
}

// The rows take 0.2.3 as the running version. By number 0.2.10 is newer, as 10 is above 3, though
// as text it would sort lower. Nesting may be 64 levels deep: 63 lists in the notes plus the outer
// object are read, 64 plus the object fail. In the size row the notes alone fill 1024 * 1024
// bytes, so the fields around them push the manifest over the limit. In the platform row the other
// entries have different addresses and signatures, so the kept update shows which entry was
// chosen.
INSTANTIATE_TEST_SUITE_P(
    Manifests, CheckUpdateManifest,
    ::testing::Values(
        ManifestCase {"no_content_means_no_update", 204, "", up_to_date},
        ManifestCase {"server_error_fails", 500, "oops", std::nullopt},
        ManifestCase {"not_found_fails", 404, "{}", std::nullopt},
        ManifestCase {"the_running_version_is_up_to_date", 200,
                      R"({"version":"0.2.3","url":"{url}","signature":"{sig}"})", up_to_date},
        ManifestCase {"an_older_version_is_up_to_date", 200,
                      R"({"version":"0.2.2","url":"{url}","signature":"{sig}"})", up_to_date},
        ManifestCase {"a_pre_release_of_the_running_version_is_older", 200,
                      R"({"version":"0.2.3-beta.2","url":"{url}","signature":"{sig}"})", up_to_date},
        ManifestCase {"a_top_level_entry_is_available", 200,
                      R"({"version":"0.3.0","notes":"n","pub_date":"2026-12-01T00:00:00Z","url":"{url}","signature":"{sig}"})",
                      available("0.3.0"), "{url}"},
        ManifestCase {"versions_compare_by_number_not_text", 200,
                      R"({"version":"v0.2.10","url":"{url}","signature":"{sig}"})", available("v0.2.10"), "{url}"},
        ManifestCase {"the_platform_entry_wins_over_the_top_level", 200,
                      R"({"version":"1.0.0","url":"https://127.0.0.1:1/top","signature":"dG9w","platforms":{
                          "darwin-x86_64":{"url":"https://127.0.0.1:1/mac","signature":"bWFj"},
                          "linux-x86_64":{"url":"{url}","signature":"{sig}"}}})",
                      available("1.0.0"), "{url}"},
        ManifestCase {"no_bundle_for_this_platform_fails", 200,
                      R"({"version":"0.3.0","platforms":{"darwin-x86_64":{"url":"{url}","signature":"{sig}"}}})",
                      std::nullopt},
        ManifestCase {"bad_json_fails", 200, R"({"version": "0.3.0", )", std::nullopt},
        ManifestCase {"a_manifest_without_a_version_fails", 200, R"({"url":"{url}","signature":"{sig}"})",
                      std::nullopt},
        ManifestCase {"a_version_that_is_no_version_fails", 200,
                      R"({"version":"latest","url":"{url}","signature":"{sig}"})", std::nullopt},
        ManifestCase {"deep_nesting_fails", 200, std::string(100'000, '[') + std::string(100'000, ']'), std::nullopt},
        ManifestCase {"notes_one_level_too_deep_fail", 200,
                      R"({"version":"0.3.0","url":"{url}","signature":"{sig}","notes":)" + std::string(64, '[') +
                          std::string(64, ']') + "}",
                      std::nullopt},
        ManifestCase {"notes_nested_to_the_limit_are_read", 200,
                      R"({"version":"0.3.0","url":"{url}","signature":"{sig}","notes":)" + std::string(63, '[') +
                          std::string(63, ']') + "}",
                      available("0.3.0"), "{url}"},
        ManifestCase {"a_manifest_over_a_mebibyte_fails", 200,
                      R"({"version":"0.3.0","url":"{url}","signature":"{sig}","notes":")" + std::string(1024 * 1024, 'n') +
                          R"("})",
                      std::nullopt},
        ManifestCase {"a_truncated_manifest_fails", 200, R"({"version":"0.3.0","url":"{url}","signa)", std::nullopt},
        ManifestCase {"a_version_with_control_characters_fails", 200,
                      R"({"version":"0.3.0-\u001b[31m","url":"{url}","signature":"{sig}"})", std::nullopt},
        ManifestCase {"a_version_that_is_a_number_fails", 200, R"({"version":3,"url":"{url}","signature":"{sig}"})",
                      std::nullopt},
        ManifestCase {"a_signature_that_is_not_text_fails", 200, R"({"version":"0.3.0","url":"{url}","signature":[1]})",
                      std::nullopt},
        ManifestCase {"a_manifest_that_is_a_list_fails", 200, R"([{"version":"0.3.0"}])", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateFixture, check_failure_is_told_in_chinese_when_the_interface_is_chinese)
{
    server.set_manifest(500, "");
    // The language is put back before the first assertion, since a failed ASSERT leaves the test
    // at once and later tests would run in Chinese.
    set_ui_language(Language::Chinese);
    auto answer = check_update(app);
    set_ui_language(Language::English);
    ASSERT_FALSE(answer.ok());
    // English is active again here, so the Chinese text shows that the message is fixed when the
    // check fails, not when it is read.
    EXPECT_EQ(error_message(answer.error()), "更新失败，请检查网络后重试");
}

// Pending holds one checked update. A second check must overwrite it, or an install after it would
// take 0.3.0 although the user was told of 0.4.0.
TEST_F(UpdateFixture, a_later_check_replaces_the_update_kept_from_an_earlier_one)
{
    publish("0.3.0");
    ASSERT_TRUE(check_update(app).ok());
    publish("0.4.0");
    auto answer = check_update(app);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ((*answer)["version"], "0.4.0");
    EXPECT_EQ(app.managed<Pending>().checked_update->version, "0.4.0");
}

// Options that are present but unusable are an error with a message of its own, distinct from the
// network failure and from a build that has no key or address.
TEST_F(UpdateFixture, an_updater_that_cannot_be_built_fails_without_a_request)
{
    struct Case {
        const char* name;
        std::function<void(UpdaterOptions&)> change;
    } cases[] = {
        {"plain http address", [&](UpdaterOptions& o) { o.endpoint = "http://127.0.0.1:1/download/latest.json"; }},
        {"a key that is no minisign key", [](UpdaterOptions& o) { o.pubkey = base64("untrusted comment: x\nAAAA\n"); }},
    };
    // Each case starts from a copy of the working options. Otherwise the http address of the first
    // case would still be set in the second, and the bad key would not be what made it fail.
    auto original = app.managed<UpdaterOptions>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = original;
        c.change(options);
        app.managed<UpdaterOptions>() = options;
        auto answer = check_update(app);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(error_message(answer.error()), "Updates are not set up correctly in this build.");
    }
    // The second case keeps the address of the test server, so a request sent before the key was
    // checked would be counted here.
    EXPECT_EQ(server.requests(manifest_path), 0);
}

// An empty key or address is a normal state of a build: the check succeeds with "development", and
// only an install is refused.
TEST_F(UpdateFixture, a_build_without_an_update_key_or_address_says_it_does_not_update_itself)
{
    // A newer version is on offer, so a check that went out after all would answer "available".
    publish("0.3.0");
    const std::pair<const char*, std::function<void(UpdaterOptions&)>> cases[] = {
        {"no key", [](UpdaterOptions& o) { o.pubkey.clear(); }},
        {"no address", [](UpdaterOptions& o) { o.endpoint.clear(); }},
    };
    auto original = app.managed<UpdaterOptions>();
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        auto options = original;
        change(options);
        app.managed<UpdaterOptions>() = options;
        auto answer = check_update(app);
        ASSERT_TRUE(answer.ok()) << error_message(answer.error());
        EXPECT_EQ(answer->dump(), R"({"state":"development"})");
        EXPECT_FALSE(app.managed<Pending>().checked_update.has_value());
        // The check kept no update, so the install has nothing to work on and asks for a new
        // check.
        auto install = install_update(app);
        ASSERT_FALSE(install.ok());
        EXPECT_EQ(error_message(install.error()), "Check for updates again.");
    }
    EXPECT_EQ(server.requests(manifest_path), 0);
    // Unlike a failed check, this answer leaves no warning in the log.
    EXPECT_EQ(log_text().find("[WARN]"), std::string::npos) << log_text();
}

TEST_F(UpdateFixture, the_manifest_is_refused_from_a_server_that_the_ca_file_does_not_vouch_for)
{
    // The system's trust store does not know the test certificate.
    auto options = app.managed<UpdaterOptions>();
    // Without the CA file only the system's store is left to judge the certificate.
    options.ca_file.clear();
    app.managed<UpdaterOptions>() = options;
    // This reply would count as "upToDate" if it got through, so the failure has to come from the
    // connection. The handshake fails before a request is sent, which is why the count below is 0.
    server.set_manifest(204, "");
    auto answer = check_update(app);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(server.requests(manifest_path), 0);
}

// Follows the state through its three stages: nothing known, an update found by a check, and a
// version that is ready. Only the last one is reported by pending_update().
TEST_F(UpdateFixture, pending_update_and_check_answer_the_waiting_version_without_a_request)
{
    EXPECT_EQ(pending_update(app), Json(nullptr));
    publish("0.3.0");
    ASSERT_TRUE(check_update(app).ok());
    EXPECT_EQ(pending_update(app), Json(nullptr)) << "a found update is not yet a waiting one";

    {
        // Set by hand, so the test needs no download or install. ready_mutex guards the version,
        // and the inner scope lets it go before the calls below.
        std::lock_guard lock(app.managed<Pending>().ready_mutex);
        app.managed<Pending>().ready_version = "0.3.0";
    }
    EXPECT_EQ(pending_update(app), Json("0.3.0"));
    auto answer = check_update(app);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer->dump(), R"({"state":"ready","version":"0.3.0"})");
    // The one request is from the check before the version was ready; the second check was
    // answered from Pending.
    EXPECT_EQ(server.requests(manifest_path), 1);
}

// Looks the commands up by name, as a caller of the table would, and needs no update server.
TEST(UpdateCommands, the_four_update_commands_have_bodies_with_their_modes)
{
    CommandTable table;
    register_update_commands(table);
    for (auto [name, mode] : {std::pair {"check_update", CommandMode::Async}, {"install_update", CommandMode::Async},
                              {"restart_to_update", CommandMode::Sync}, {"pending_update", CommandMode::Sync}}) {
        SCOPED_TRACE(name);
        const auto* entry = table.find(name);
        // Has to stop the test on null, because the entry is dereferenced next.
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(static_cast<bool>(entry->body));
        EXPECT_EQ(entry->mode, mode);
    }
    FakeApp app;
    // Runs one body through the table to show that it is wired to its command: a new app has no
    // version waiting, so the reply is JSON null.
    auto reply = table.find("pending_update")->body(app, request_for("pending_update"));
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(std::get<Json>(*reply), Json(nullptr));
}

}  // namespace
