// What the screen of the test's X display shows, watched through the X server's damage reports: a test
// starts something and sees the first picture that it changed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace qv::test {

struct Area {
    int x {0}, y {0}, width {0}, height {0};
};

struct ScreenPicture {
    int width {0}, height {0};
    std::vector<unsigned long> pixels;  // row by row

    // The number of distinct colours within `area`, counted up to `enough`: a blank window is one
    // colour, a page drawn with text many shades.
    int colours_in(Area area, int enough) const;
};

// Takes a picture of the screen, calls `start`, then looks at the screen at once and whenever something
// is drawn on it, until `wanted(before, now)` holds for a picture, which it returns; none within `limit`.
std::optional<ScreenPicture> watch_screen(const std::function<void()>& start,
                                          const std::function<bool(const ScreenPicture&, const ScreenPicture&)>& wanted,
                                          std::chrono::seconds limit);

// The first picture of the screen that differs from the one before `start` in more than a few pixels.
std::optional<ScreenPicture> first_change_on_screen(const std::function<void()>& start, std::chrono::seconds limit);

// Starts the program `binary` as `app` with its folders in `home`, and answers the first picture of the
// screen that shows anything of it.
std::optional<ScreenPicture> first_sight_of_start(const std::string& binary, const TempDir& home, std::unique_ptr<Child>& app,
                                                  std::chrono::seconds limit);

}  // namespace qv::test
