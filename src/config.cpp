#include "config.h"

#include <fmt/format.h>

#include "build_config.h"

namespace qv {

std::string content_security_policy()
{
    // The page, its files and its commands all live on the app's own origin, quorvane://localhost, which
    // 'self' names. The bridge is a user script, which the policy does not govern, so no hash is needed.
    // No http://*.localhost sources: WebKitGTK serves the scheme itself, and such a source would let the
    // page reach servers on the loopback.
    // img-src also allows blob: the share dialog previews the picture it drew through an object address.
    return fmt::format("default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
                       "font-src 'self' data:; script-src 'self'; media-src 'self' blob:; connect-src 'self'; "
                       "frame-src {}",
                       build::payment_frame_sources);
}

bool updates_itself(const UpdaterConfig& config)
{
    return config.endpoints.size() == 1 && !config.endpoints.front().empty() && !config.pubkey.empty();
}

AppContext build_app_context()
{
    AppContext context;
    context.identifier = build::identifier;
    context.windows = {
        WindowDefinition {
            .label = "main",
            .url = "index.html",
            .title = product_name,
            .size = {1020, 700},
            .min_size = Size {860, 560},
            .resizable = true,
            .create = false,
            .visible = false,
            .focus = true,
            .focusable = true,
            .decorations = true,
            .transparent = false,
            .always_on_top = false,
            .skip_taskbar = false,
            .shadow = true,
            .hidden_title = true,
            .drag_drop_enabled = false,
        },
        WindowDefinition {
            .label = "overlay",
            .url = "overlay.html",
            .title = "Quorvane overlay",
            .size = {320, 76},
            .min_size = std::nullopt,
            .resizable = false,
            .create = false,
            .visible = false,
            .focus = false,
            .focusable = false,
            .decorations = false,
            .transparent = true,
            .always_on_top = true,
            .skip_taskbar = true,
            .shadow = false,
            .hidden_title = false,
            .drag_drop_enabled = true,
        },
    };
    context.content_security_policy = content_security_policy();
    context.updater.endpoints = {std::string(update_website) + "/download/latest.json"};
    context.updater.pubkey = update_pubkey;
    for (const char* label : {"main", "overlay"})
        context.permissions.push_back({label, {"open_url", "start_dragging", "toggle_maximize"}});
    return context;
}

}  // namespace qv
