// The application's build-time configuration: identity, the two window definitions, the page's
// security policy and the updater settings. Fixed when the program is built; nothing here changes
// at run time.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qv {

inline constexpr const char* product_name = "Quorvane";
inline constexpr const char* product_name_zh = "言舟";
inline constexpr const char* app_description = "Voice to text, powered by remote AI providers";
inline constexpr const char* app_authors = "Quorvane";

// What tells one release from another: the version the program reports and the updater compares
// against, the user agent that carries it ("quorvane/<version>"), and the web site and minisign key it
// updates itself from. They are defined apart from every other object of the program, in a file that
// CMake writes for each program (src/release_values.cpp.in): a program of another version or update
// source is the same objects linked with another copy of that one file.
extern const char* const app_version;
extern const char* const user_agent;
extern const char* const update_website;
extern const char* const update_pubkey;

struct Size {
    int width;
    int height;
};

struct WindowDefinition {
    std::string label;
    std::string url;  // relative to the app's origin
    std::string title;
    Size size;
    std::optional<Size> min_size;
    bool resizable;
    bool create;
    bool visible;
    bool focus;
    bool focusable;
    bool decorations;
    bool transparent;
    bool always_on_top;
    bool skip_taskbar;
    bool shadow;
    bool hidden_title;
    bool drag_drop_enabled;
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;  // base64 of a minisign public-key file
};

// A build updates itself only with its one manifest address and a signing key; one made without
// QUORVANE_UPDATE_PUBKEY (the default) never does.
bool updates_itself(const UpdaterConfig& config);

// The shell's own operations that a window's page may call (beyond listening to events, which stays
// inside the page): "open_url" (https addresses only), "start_dragging", "toggle_maximize". The app's
// commands are not listed: every window may call all of them.
struct WindowGrants {
    std::string label;
    std::vector<std::string> operations;
};

struct AppContext {
    std::string identifier;
    std::vector<WindowDefinition> windows;
    std::string content_security_policy;
    UpdaterConfig updater;
    std::vector<WindowGrants> permissions;
};

// Assembled once at start-up, on a thread of its own (its tables are built on the stack).
AppContext build_app_context();

// The policy text of the embedded page, sent as the Content-Security-Policy header.
std::string content_security_policy();

}  // namespace qv
