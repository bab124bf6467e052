// The overlay's outline without a compositor: the pill that its page draws (12 px in from every edge,
// ends rounded to half-discs), as the rows of pixels the window is cut to.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "shell/overlay_shape.h"

namespace qv::shell {

namespace {

bool inside(const std::vector<PillRow>& rows, int x, int y)
{
    for (const auto& row : rows)
        if (row.y == y && x >= row.x && x < row.x + row.width) return true;
    return false;
}

}  // namespace

TEST(OverlayShape, the_pill_of_the_overlay_window)
{
    auto rows = pill_rows(320, 76);
    ASSERT_EQ(rows.size(), 52u) << "one row for each of the pill's 52 px";
    EXPECT_EQ(rows.front().y, 12);
    EXPECT_EQ(rows.back().y, 63);

    // Points of the window and whether the pill covers them.
    const struct {
        int x, y;
        bool in;
    } points[] = {
        {160, 38, true},  {12, 37, true},   {307, 38, true},   // the middle row runs from edge to edge
        {11, 38, false},  {308, 38, false},                    // the 12 px gap beside it
        {160, 12, true},  {160, 63, true},  {160, 11, false}, {160, 64, false},  // above and below
        {12, 12, false},  {307, 12, false}, {12, 63, false},  {307, 63, false},  // the rounded ends
        {20, 20, true},   {299, 55, true},  {15, 16, false},
    };
    for (const auto& p : points) EXPECT_EQ(inside(rows, p.x, p.y), p.in) << p.x << ", " << p.y;

    // Mirror-symmetric, and as large as a 296 × 52 pill with round ends.
    int area = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const auto& mirrored = rows[rows.size() - 1 - i];
        EXPECT_EQ(row.x, mirrored.x);
        EXPECT_EQ(row.width, mirrored.width);
        EXPECT_EQ(row.x - 12, 320 - 12 - (row.x + row.width)) << "row " << row.y;
        area += row.width;
    }
    double expected = 244.0 * 52 + std::numbers::pi * 26 * 26;
    EXPECT_NEAR(area, expected, expected * 0.005);
}

TEST(OverlayShape, a_window_too_small_for_a_pill_has_none)
{
    EXPECT_TRUE(pill_rows(24, 76).empty());
    EXPECT_TRUE(pill_rows(320, 24).empty());
    EXPECT_TRUE(pill_rows(0, 0).empty());
    // A pill narrower than high is a disc.
    auto rows = pill_rows(44, 76);
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) EXPECT_LE(row.width, 20);
}

}  // namespace qv::shell
