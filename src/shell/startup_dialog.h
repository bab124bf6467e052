// The message box of a failed start: the one window the user sees when Quorvane cannot start.
#pragma once

#include "startup_failure.h"

namespace qv::shell {

// Shows `text` in a modal message box and returns when the user has closed it. After gtk_init, on the
// main thread; does nothing without a display.
void show_startup_failure(const StartupFailureText& text);

// Closes the message box of a failed start as if the user had, when one is shown; whether one was.
// On the main thread (a quit signal's handler).
bool close_startup_failure();

}  // namespace qv::shell
