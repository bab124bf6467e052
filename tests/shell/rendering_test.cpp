// The choice between drawing pages through the GPU and with the CPU alone, from a stand-in /dev/dri.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/rendering.h"
#include "support/temp_dir.h"

namespace {

TEST(Rendering, pages_draw_without_gl_unless_a_render_node_exists_and_software_gl_is_not_forced)
{
    struct Case {
        const char* name;
        std::vector<std::string> nodes;  // files in the stand-in /dev/dri; empty: no such folder
        std::optional<std::string> forced;
        bool software;
    };
    const std::vector<Case> cases {
        {"no /dev/dri at all (a VM or container without a GPU)", {}, std::nullopt, true},
        {"a display card without a render node", {"card0"}, std::nullopt, true},
        {"a render node", {"card0", "renderD128"}, std::nullopt, false},
        {"a render node, software GL forced", {"card0", "renderD128"}, "1", true},
        {"a render node, software GL switched off", {"renderD128"}, "0", false},
        {"a render node, the variable empty", {"renderD128"}, "", false},
    };
    for (const auto& c : cases) {
        qv::test::TempDir root;
        auto dri = root / "dri";
        if (!c.nodes.empty()) {
            std::filesystem::create_directories(dri);
            for (const auto& node : c.nodes) qv::test::write_file(dri / node, "");
        }
        EXPECT_EQ(qv::shell::software_rendering(dri, c.forced), c.software) << c.name;
    }
}

}  // namespace
