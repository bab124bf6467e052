// Fills DesktopServices with the X11 facilities: the GTK clipboard, XTest keystrokes, XGrabKey hot keys
// (delivering to on_global_shortcut), the XInput2 key listener and the D-Bus file manager. Called once
// by the setup sequence on the main thread, after GTK is initialised and before the shortcuts are
// registered. A facility that cannot start (no display) is left out and logged.
#pragma once

#include "app.h"

namespace qv {

void install_linux_desktop(App& app);

}  // namespace qv
