// How the web views draw: through the GPU when the machine has one, else with the CPU alone.
// Without a GPU render node, OpenGL falls back to Mesa's software rasteriser: every page frame then
// goes through emulated GL, and on a first start each of its shaders is compiled on the CPU before
// the first frame shows (seconds of blank window on a busy machine). Drawing without GL is faster there.
// The benchmarks' bare WebKitGTK program builds this file too, so that it draws exactly as the app does.
// Each setting in rendering.cpp says when it can go.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

typedef struct _WebKitSettings WebKitSettings;

namespace qv::shell {

// True when pages should be drawn without GL: no render node ("renderD…") in `dri_dir`, or
// `libgl_always_software` (the LIBGL_ALWAYS_SOFTWARE variable) set to anything but "" or "0".
bool software_rendering(const std::filesystem::path& dri_dir, const std::optional<std::string>& libgl_always_software);

// The same for this machine (/dev/dri and the process's environment).
bool software_rendering();

// Chooses how this process's web views draw and run their scripts (through variables of the
// environment their web processes inherit; those the user set are kept); call once before the first
// view is made. Returns
// software_rendering() for this machine, to be handed to use_rendering for every view's settings.
bool choose_rendering();

// The variables choose_rendering set for the web processes: a program the app launches (the
// browser for a link) must not inherit them.
const std::vector<std::string>& web_process_variables();

// Applies the choice to the settings of a view about to be made.
void use_rendering(WebKitSettings* settings, bool software);

}  // namespace qv::shell
