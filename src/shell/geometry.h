// Window arithmetic that needs no display: where the overlay goes on its monitor.
#pragma once

namespace qv::shell {

struct MonitorArea {  // the monitor's full area in physical pixels (not the work area)
    double x, y, width, height;
};

struct LogicalPoint {
    double x, y;
};

inline constexpr double overlay_centring = 0.5;
inline constexpr double overlay_bottom_gap = 96;  // logical pixels above the monitor's bottom edge

// The overlay's logical position: centred horizontally, its bottom edge 96 logical pixels above the
// monitor's bottom edge. `scale` is the monitor's scale factor; the overlay's size is physical.
inline LogicalPoint overlay_position(MonitorArea monitor, double scale, double width, double height)
{
    return {monitor.x / scale + (monitor.width / scale - width / scale) * overlay_centring,
            monitor.y / scale + monitor.height / scale - height / scale - overlay_bottom_gap};
}

}  // namespace qv::shell
