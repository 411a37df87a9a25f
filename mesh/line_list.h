#pragma once

// The distinct edges of a mesh's triangles, as lines.
//
// A line is an unordered pair of vertex indices: a-b and b-a are the same line. The list keeps
// each line once, in order of first appearance and in the orientation first met; that order and
// orientation are exactly what the wire file stores.
//
// How lines are found, with no hashing and no secret, so that the worst case is arithmetic:
//  - Lanes. Each vertex has four lanes for the lines whose lower vertex it is. A side is looked
//    up in the lanes of its lower vertex; a closed mesh has about three lines per vertex, so
//    almost every side of a real mesh is settled there, in one pass.
//  - Crowded sides. A side whose lower vertex's lanes are full (a fan, a pole) is entered
//    provisionally. After the pass, those sides are grouped by their lower vertex with a counting
//    sort, in order; in each group the first side to reach a higher vertex is a new line, and the
//    entries of the others are taken out again. Each side costs a fixed number of steps, and the
//    passes over vertices visit only the crowded ones: no mesh data file costs much more than
//    any other of its size.

#include <cstddef>
#include <cstdint>

namespace gantrel {

// A mesh data file announces at most 65535 indices: 21845 triangles, so 65535 sides and lines.
inline constexpr std::size_t max_triangles = 21845;
inline constexpr std::size_t max_lines = 3 * max_triangles;

struct line {
    std::uint16_t first;
    std::uint16_t second;
};

inline constexpr std::size_t vertex_count = 0x10000;
inline constexpr std::size_t lanes_per_vertex = 4;

// The list and the space it is worked out in, which each call leaves as the next one needs it. A
// run keeps it in static storage: it cannot fail to be allocated, and its zero pages cost nothing
// until a mesh reaches them.
struct line_list {
    std::int32_t count;
    line entries[max_lines];
    // Per vertex, the higher vertex of each of its lanes' lines counted from it, plus 1; 0 marks
    // an empty lane. The line 0-65535 alone has no such number, and counts as crowded.
    std::uint16_t lanes[vertex_count][lanes_per_vertex];
    // The entries of crowded sides, provisional until they are sorted out, and the vertices
    // they are the lower vertex of.
    std::uint64_t provisional[(max_lines + 63) / 64];
    std::uint64_t crowded_lower[vertex_count / 64];
    // Sorting out the crowded sides: per vertex, how many it is the lower vertex of, then where
    // their group starts; the groups' higher vertices; per vertex, the place where the group
    // being walked first met it; the places of the groups' first sides.
    std::uint16_t group_start[vertex_count];
    std::uint16_t group_higher[max_lines];
    std::uint16_t first_place[vertex_count];
    std::uint64_t first_met[(max_lines + 63) / 64];
};

// Replaces what `lines` holds with the lines of `triangle_count` triangles (at most max_triangles)
// given as vertex indices a, b, c each: the sides a-b, b-c and c-a of each triangle in turn, each
// kept unless the list already holds it in either orientation.
void collect_lines(line_list& lines, const std::uint16_t* indices, std::size_t triangle_count);

inline std::int32_t line_count(const line_list& lines) {
    return lines.count;
}

// Entry i, for i from 0 to line_count - 1.
inline line line_at(const line_list& lines, std::int32_t i) {
    return lines.entries[i];
}

}  // namespace gantrel
