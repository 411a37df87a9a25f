#pragma once

// The meshes the tests and the benchmarks run on, as triangles and as mesh data files.

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "support/bytes.h"

namespace gantrel::test {

using triangle_list = std::vector<tri>;

// Triangles (t, t + n, t + 2n) for t below n: 3n sides, all distinct.
inline triangle_list distinct_sides(std::uint32_t n) {
    triangle_list out;
    for (std::uint32_t t = 0; t < n; ++t)
        out.push_back({t, t + n, t + 2 * n});
    return out;
}

// The lines a run keeps of distinct_sides(n), in order.
inline std::vector<std::array<std::uint32_t, 2>> distinct_side_lines(std::uint32_t n) {
    std::vector<std::array<std::uint32_t, 2>> out;
    for (const tri& t : distinct_sides(n)) {
        out.push_back({t[0], t[1]});
        out.push_back({t[1], t[2]});
        out.push_back({t[2], t[0]});
    }
    return out;
}

// The mesh data file of distinct_sides(n), its reported count 0 and carried word 0, and the wire
// file a run writes for it under a name whose hash is `hash`.
inline bytes distinct_mesh(std::uint32_t n) {
    return mesh_file(0, 0, 3 * n, distinct_sides(n));
}

inline bytes distinct_wire(std::uint32_t n, std::uint32_t hash) {
    return wire_file(hash, 0, distinct_side_lines(n));
}

// What an output held before a run: a run that fails must leave it.
inline const bytes old_content(100, 0x5A);

// The example most cases convert: two triangles sharing a side, five lines, carried word 4,
// converted under the name "abc".
inline constexpr std::uint32_t abc_hash = 0xEBB055C2u;
inline const std::vector<std::array<std::uint32_t, 2>> abc_lines = {
    {0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 0}};
inline const bytes abc_mesh = mesh_file(6, 4, 6, {{0, 1, 2}, {0, 2, 3}});
inline const bytes abc_wire = wire_file(abc_hash, 4, abc_lines);

// The largest mesh a wire file holds, 32767 lines (a wire file of 131084 bytes): 10922 triangles
// with all sides distinct and one more whose three corners are vertex 0.
inline triangle_list largest_wire_triangles() {
    triangle_list triangles = distinct_sides(10922);
    triangles.push_back({0, 0, 0});
    return triangles;
}

// The mesh data file of largest_wire_triangles(); `wire` receives the lines the tool writes.
inline bytes largest_mesh(std::vector<std::array<std::uint32_t, 2>>& wire) {
    wire = distinct_side_lines(10922);
    wire.push_back({0, 0});
    return mesh_file(0, 0, 3 * 10923, largest_wire_triangles());
}

// (a) The largest input the format can describe: 21845 triangles, 65535 sides, all distinct.
inline triangle_list all_sides_distinct() {
    return distinct_sides(21845);
}

// (b) What real meshes look like: a closed 107 x 100 grid (a torus), two triangles a cell, every
// edge shared by two triangles: 21400 triangles, 32100 lines.
inline triangle_list closed_grid() {
    constexpr std::uint32_t width = 107;
    constexpr std::uint32_t height = 100;
    const auto vertex = [](std::uint32_t x, std::uint32_t y) {
        return (y % height) * width + (x % width);
    };
    triangle_list out;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            out.push_back({vertex(x, y), vertex(x + 1, y), vertex(x + 1, y + 1)});
            out.push_back({vertex(x, y), vertex(x + 1, y + 1), vertex(x, y + 1)});
        }
    }
    return out;
}

// 21845 random triangles over the vertices `lowest` to `highest`, drawn from `seed`.
inline triangle_list random_triangles(std::uint32_t seed, std::uint32_t lowest,
                                      std::uint32_t highest) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::uint32_t> vertex(lowest, highest);
    triangle_list out(21845);
    for (auto& t : out)
        t = {vertex(random), vertex(random), vertex(random)};
    return out;
}

// (c) 21845 triangles over 40 vertices: almost every side is a repeat.
inline triangle_list few_vertices() {
    return random_triangles(40, 0, 39);
}

// (d) A fan: 21845 triangles around vertex 0, whose 65535 sides are all distinct and two thirds
// of them share the one vertex. The worst case for looking lines up by their lower vertex.
inline triangle_list fan() {
    constexpr std::uint32_t n = 21845;
    triangle_list out;
    for (std::uint32_t t = 0; t < n; ++t)
        out.push_back({0, 2 * t + 1, 2 * t + 2});
    return out;
}

// (f) A double star: every triangle 0, 1, x, so that both hubs have a line to every x.
inline triangle_list double_star() {
    triangle_list out;
    for (std::uint32_t x = 2; x < 2 + 21845; ++x)
        out.push_back({0, 1, x});
    return out;
}

// (h) The highest vertex numbers: random triangles over the top 300 vertices, and the line
// 0-65535, which no lane holds, so that the crowded vertices span every vertex number.
inline triangle_list highest_vertices() {
    triangle_list out = random_triangles(65535, 0xFFFF - 299, 0xFFFF);
    out[0] = {0, 0xFFFF, 0xFFFE};
    return out;
}

// (k) A soup: 21845 random triangles over every vertex number, so that each side lands on a
// page of its own in every table indexed by vertex, almost every side is a new line, and the
// lines' order has nothing to do with their vertices'.
inline triangle_list scattered() {
    return random_triangles(21845, 0, 0xFFFF);
}

// (l) Spread and repeated: lower vertices 2048 apart, one to each page of the per-vertex table,
// each with sides to 64 higher vertices met over and over, in an order that jumps between them.
inline triangle_list spread_repeats() {
    triangle_list out;
    for (std::uint32_t i = 0; out.size() < 21845; ++i) {
        const std::uint32_t lower = 2048 * (i % 32);
        const std::uint32_t higher = 0xFFFF - 64 + (i * 7) % 64;
        out.push_back({lower, higher, lower + 1 + i % 2});
    }
    return out;
}

// The mesh data file for `triangles`: both counts 3 x triangles, zeros elsewhere in the header.
inline bytes mesh_data_file(const triangle_list& triangles) {
    const auto indices = static_cast<std::uint32_t>(3 * triangles.size());
    return mesh_file(indices, 0, indices, triangles);
}

}  // namespace gantrel::test
