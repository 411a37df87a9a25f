/*
 * Checks how collect_lines turns indexed triangles into distinct lines. Each triangle gives its
 * three sides in order, a side already held in either orientation adds nothing, and the
 * orientation met first is kept. Table rows pin exact orders at the edges of the 16-bit range,
 * random meshes are compared with test::scanned_lines, and the largest meshes check capacity. All
 * three tests go through lines_of on the one shared list, so each call to collect_lines must start
 * from nothing whatever the previous mesh left.
 */
#include "mesh/line_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "support/meshes.h"
#include "support/oracle.h"

namespace gantrel {
namespace {

using pairs = test::wire_lines;
using triangles = std::vector<test::tri>;

// The lines `lines` collects from `input`, as a run collects them.
pairs lines_of(line_list& lines, const triangles& input) {
    // Flattens the triangles into the 16-bit indices collect_lines reads; the cast keeps only the
    // low 16 bits, so vertices must be at most 65535.
    std::vector<std::uint16_t> indices;
    for (const auto& t : input) {
        for (const std::uint32_t v : t)
            indices.push_back(static_cast<std::uint16_t>(v));
    }
    collect_lines(lines, indices.data(), input.size());
    pairs out;
    for (std::int32_t i = 0; i < line_count(lines); ++i)
        out.push_back({line_at(lines, i).first, line_at(lines, i).second});
    return out;
}

// One list for every test, as a process reuses its one list: each mesh must find it as new.
line_list& shared_list() {
    // Built once on first use and kept until exit, so every test reuses the same storage.
    static const auto lines = std::make_unique<line_list>();
    return *lines;
}

TEST(LineList, KeepsFirstOrderAndOrientation) {
    struct row {
        const char* what;
        triangles input;
        pairs expected;
    };
    // In "two equal ends", {4, 4, 5} yields (4, 4), (4, 5) and then (5, 4), which is (4, 5)
    // reversed and so dropped; a loop such as (7, 7) is kept only once.
    const row rows[] = {
        {"no triangles", {}, {}},
        {"one triangle", {{0, 1, 2}}, {{0, 1}, {1, 2}, {2, 0}}},
        {"shared side met reversed", {{0, 1, 2}, {0, 2, 3}}, test::abc_lines},
        {"shared side keeps first orientation",
         {{0, 1, 2}, {2, 1, 3}},
         {{0, 1}, {1, 2}, {2, 0}, {1, 3}, {3, 2}}},
        {"two equal ends", {{4, 4, 5}}, {{4, 4}, {4, 5}}},
        {"all ends equal", {{7, 7, 7}}, {{7, 7}}},
        {"repeated triangle adds nothing", {{0, 1, 2}, {0, 1, 2}}, {{0, 1}, {1, 2}, {2, 0}}},
        {"same vertices other order", {{0, 1, 2}, {2, 0, 1}, {1, 0, 2}}, {{0, 1}, {1, 2}, {2, 0}}},
        {"largest indices", {{65535, 0, 65535}}, {{65535, 0}, {65535, 65535}}},
        {"the highest pair", {{65535, 65535, 65534}}, {{65535, 65535}, {65535, 65534}}},
        {"zero loop", {{0, 0, 0}, {0, 0, 1}}, {{0, 0}, {0, 1}}},
        {"the widest pair, both ways",
         {{0, 65535, 0}, {65535, 0, 0}, {0, 65535, 1}},
         {{0, 65535}, {0, 0}, {65535, 1}, {1, 0}}},
        {"crowded sides, the widest pair among them, met again",
         {{0, 1, 2}, {0, 3, 4}, {0, 5, 65535}, {65535, 0, 5}},
         {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {3, 4}, {4, 0}, {0, 5}, {5, 65535}, {65535, 0}}},
        {"a fifth line from one vertex, met reversed",
         {{9, 10, 11}, {9, 12, 13}, {9, 14, 9}, {14, 9, 13}, {12, 9, 11}},
         {{9, 10},
          {10, 11},
          {11, 9},
          {9, 12},
          {12, 13},
          {13, 9},
          {9, 14},
          {9, 9},
          {13, 14},
          {11, 12}}},
    };
    // Each row runs on the list the row before filled, so a line left over from an earlier mesh
    // shows here.
    for (const row& r : rows) {
        EXPECT_EQ(lines_of(shared_list(), r.input), r.expected) << r.what;
    }
}

TEST(LineList, MatchesLinearScan) {
    // A fresh seed each run, printed with any failure so that the mesh can be rebuilt.
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    // Small vertex ranges make many shared and reversed sides; large ones make few.
    for (const std::uint32_t vertices : {1u, 2u, 5u, 40u, 300u, 65536u}) {
        // With one vertex every triangle is {0, 0, 0}, whose only line is (0, 0); with 65536 the
        // whole 16-bit range is drawn.
        std::uniform_int_distribution<std::uint32_t> vertex(0, vertices - 1);
        triangles input(3000);
        for (auto& t : input)
            t = {vertex(random), vertex(random), vertex(random)};
        EXPECT_EQ(lines_of(shared_list(), input), test::scanned_lines(input))
            << "seed " << seed << ", " << vertices << " vertices";
    }
    // Hubs at the lowest, a middle and the highest vertex, each side in both orders.
    for (const std::uint32_t hub : {0u, 7u, 65535u}) {
        triangles fan;
        for (std::uint32_t t = 0; t < 1500; ++t) {
            const std::uint32_t v = (hub + 1 + 2 * t) % 65536;
            // The first triangle of each pair meets the side from hub to v, the second meets it
            // from v to hub, so every hub side is seen in both orders.
            fan.push_back({hub, v, v + 1 == hub ? v + 2 : v + 1});
            fan.push_back({v, hub, 40000});
        }
        EXPECT_EQ(lines_of(shared_list(), fan), test::scanned_lines(fan)) << "hub " << hub;
    }
}

TEST(LineList, HoldsTheLargestMeshesAFileCanDescribe) {
    // 21845 triangles whose 65535 sides are all distinct, then around one vertex, then over two.
    EXPECT_EQ(lines_of(shared_list(), test::all_sides_distinct()),
              test::distinct_side_lines(21845));
    const triangles fan = test::fan();
    const pairs fan_lines = lines_of(shared_list(), fan);
    // ASSERT stops the test on a wrong count, so indexing element 65534 below stays in range; the
    // same holds for back() after the second ASSERT.
    ASSERT_EQ(fan_lines.size(), 65535u);
    EXPECT_EQ(fan_lines[65534], (std::array<std::uint32_t, 2>{43690, 0}));
    const triangles star = test::double_star();
    const pairs star_lines = lines_of(shared_list(), star);
    ASSERT_EQ(star_lines.size(), 1 + 2 * 21845u);
    EXPECT_EQ(star_lines.back(), (std::array<std::uint32_t, 2>{21846, 0}));
}

}  // namespace
}  // namespace gantrel
