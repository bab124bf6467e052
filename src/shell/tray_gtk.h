// The tray on the X11 desktop: an app indicator (StatusNotifierItem) where a host for one runs on the
// session bus, else a GtkStatusIcon in the system tray. Carries every call out on the main thread.
#pragma once

#include <filesystem>
#include <memory>

#include "app.h"
#include "tray.h"

namespace qv::shell {

class GtkTray {
public:
    // `icon_dir` receives the icon images an app indicator loads by name (empty: a temporary folder).
    static Result<std::shared_ptr<TrayBackend>> create(App& app, const std::filesystem::path& icon_dir);
};

enum class MarkTone { Black, White };

// The tray mark, 57 x 36 RGBA, in black or white on a transparent ground, as PNG bytes.
std::string tray_icon_png(MarkTone tone);

}  // namespace qv::shell
