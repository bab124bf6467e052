#include "shell/rendering.h"

#include <webkit2/webkit2.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace qv::shell {

bool software_rendering(const std::filesystem::path& dri_dir, const std::optional<std::string>& libgl_always_software)
{
    if (libgl_always_software && !libgl_always_software->empty() && *libgl_always_software != "0") return true;
    std::error_code error;
    for (std::filesystem::directory_iterator it(dri_dir, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().starts_with("renderD")) return false;
    return true;
}

bool software_rendering()
{
    const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    return software_rendering("/dev/dri", forced ? std::optional<std::string>(forced) : std::nullopt);
}

namespace {

std::vector<std::string>& variables_set_here()
{
    static std::vector<std::string> names;
    return names;
}

// Sets `name` for the web processes this process starts (they inherit its environment), unless the
// user set it; remembers it so that programs the app launches do not inherit it.
void set_for_web_processes(const char* name, const char* value)
{
    if (g_getenv(name)) return;
    g_setenv(name, value, TRUE);
    variables_set_here().emplace_back(name);
}

}  // namespace

const std::vector<std::string>& web_process_variables()
{
    return variables_set_here();
}

bool choose_rendering()
{
    // WebKitGTK's DMA-BUF renderer (2.42 on) does not repaint what another window uncovers on an X11
    // desktop without a compositor: the uncovered part of the page stays a grey rectangle until the page
    // draws there again. The older renderer repaints it (and takes less memory). Left alone when the user
    // chose either way. Can go once WebKitGTK's DMA-BUF renderer redraws what an X11 window uncovers
    // without a compositor. No upstream bug is known (none found in WebKit's tracker; last checked with
    // WebKitGTK 2.50.6). WebKitGTK 2.52 changed the renderers (bug 306993: the same backing store with
    // hardware acceleration off; bug 307052: the on-demand policy deprecated), so on that upgrade check
    // first whether the variable still selects another renderer. No test shows the grey rectangle yet:
    // one would map an X window over the main window on Xvfb without a compositor, unmap it, and read
    // the uncovered pixels (as tests/webview/window_frames reads a window's) for the page's colour.
    set_for_web_processes("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
    // The pages' script engine without its optimising compiler (DFG, and FTL above it): the pages are
    // small views whose scripts run in short bursts (a key, a click, a list drawn), which the engine's
    // first two tiers run as fast as the user can see, while the optimised code, and what compiling it
    // takes, stays in the web process as long as it runs (about 2.5 MiB after start, 25 to 45 MiB after
    // twenty visits of History). Not an engine fault but a trade for these pages: it stays while the
    // shell memory benchmark (bench/shell_memory_bench.cpp) shows the web process smaller without the
    // compiler and the page benchmark no slower; the shell test
    // Startup.the_web_process_runs_the_pages_with_the_engine_settings_chosen_for_them shows that it
    // is applied.
    set_for_web_processes("JSC_useDFGJIT", "false");
    // The engine compiles hot scripts on up to three threads of its own. Each one ends about 10 s
    // after its last compile, and the memory allocator then gives back what that thread held, page by
    // page: some 300 madvise calls per thread, 50-200 ms of CPU on a busy machine, arriving in the
    // middle of what the user feels as rest (after a search in History, say). One thread compiles
    // what these pages run as fast and leaves a third of that behind. Also a trade rather than a fault:
    // it can go if the engine's threads stop giving their memory back page by page when they end
    // (`strace -f -e madvise` on the web process, some 10 s after a search in History, tells).
    set_for_web_processes("JSC_maxNumberOfWorklistThreads", "1");
    // The script collector marks on one thread, not on one per core: it starts its helpers (seven on
    // an eight-core machine) at its first collection, and each keeps a stack and an allocator cache of
    // its own for as long as it lives: 0.2-0.9 MiB of the web process at rest after a start (0.2 in
    // the shell memory benchmark's medians, 0.6 in starts taken in turn with both), and 73 instead of
    // 90 MiB after page_bench's twenty visits of History. The pages' heap is small (6-9 MiB live after
    // a start, a whole collection 10-15 ms): History's first visit, a key and a search took as long
    // with one marker in page_bench. A trade, not a fault: it stays while the
    // shell memory benchmark shows the web process smaller with one marker and the page benchmark no
    // slower (both read with JSC_numberOfGCMarkers=8 in the environment for the other way, since a
    // choice made there wins); Startup.the_web_process_runs_the_pages_with_the_engine_settings_chosen_for_them
    // shows that it is applied.
    set_for_web_processes("JSC_numberOfGCMarkers", "1");
    return software_rendering();
}

void use_rendering(WebKitSettings* settings, bool software)
{
    // OpenGL on the CPU (Mesa's software rasteriser) costs seconds of shader compiling before the first
    // frame, on every start with a fresh cache; drawing without it shows the page sooner. Can go once
    // WebKitGTK itself leaves GL alone on a software rasteriser (no such change or upstream bug is known,
    // last checked with 2.50.6): the shell memory benchmark's time to the first frame on a machine
    // without /dev/dri, with and without this line, tells.
    if (software) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace qv::shell
