/*
 * Creates the desktop facilities and puts each into its slot of the app's DesktopServices. Only
 * the hot key grabber reports a failure here; its slot is then left untouched and the start goes
 * on.
 */
#include "platform/linux/linux_desktop.h"

#include "desktop.h"
#include "log.h"
#include "platform/linux/file_manager.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/x11_hotkeys.h"
#include "platform/linux/xi2_key_listener.h"
#include "platform/linux/xtest_input.h"
#include "shortcuts.h"

namespace qv {

void install_linux_desktop(App& app)
{
    auto& services = desktop_services(app);
    services.clipboard = std::make_shared<platform::X11Clipboard>(app);
    services.input = std::make_shared<platform::XTestInputSystem>();
    services.key_listener = std::make_shared<platform::XI2KeyListener>();
    services.file_manager = std::make_shared<platform::DBusFileManager>();
    services.decode_image = platform::decode_image;
    // The callback holds `app` by reference, so `app` must outlive the grabber stored in its
    // services.
    auto grabber = platform::X11HotKeyGrabber::create(
        [&app](std::uint32_t id, ShortcutState state) { on_global_shortcut(app, id, state); });
    if (grabber)
        services.hotkeys = std::move(*grabber);
    else
        log::warn("quorvane_lib::shortcuts", "global shortcuts are not available: {}", error_message(grabber.error()));
}

}  // namespace qv
