// The web process that dies as it starts. WebKit learns a new web process's id from the process itself,
// over a socket, and when the process ends before it has sent it (killed by the out-of-memory killer or a
// driver fault in its first moments), WebKit ends the whole application with a fatal GLib error
// ("readPIDFromPeer: Unexpected short read from PID socket", in its process launcher, on the main loop):
// nothing of ours runs between that moment and the abort but GLib's log writer. There the program starts
// itself again, in place, a few times at most; run() installs it first thing.
#pragma once

namespace qv::shell {

// How often a process started again this way may start again; one more death ends it as WebKit does.
inline constexpr int web_launch_restarts = 2;

// Installs GLib's log writer that starts the program again when WebKit is about to end it for a web
// process that died as it started; every other message goes to GLib's default writer.
void start_again_when_a_web_process_dies_at_launch();

}  // namespace qv::shell
