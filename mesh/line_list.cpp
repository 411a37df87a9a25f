#include "mesh/line_list.h"

#include <cassert>
#include <cstring>

namespace gantrel {

namespace {

// On 32-bit values, which compilers compare without a branch: the orientation of a side is as
// good as random in many meshes, and a branch on it would be mispredicted every other side.
std::uint32_t lower_of(std::uint32_t a, std::uint32_t b) {
    return a < b ? a : b;
}

std::uint32_t higher_of(std::uint32_t a, std::uint32_t b) {
    return a < b ? b : a;
}

std::uint32_t lower_of(line side) {
    return lower_of(side.first, side.second);
}

bool bit_at(const std::uint64_t* bits, std::uint32_t i) {
    return (bits[i / 64] >> (i % 64) & 1) != 0;
}

void set_bit(std::uint64_t* bits, std::uint32_t i) {
    bits[i / 64] |= std::uint64_t{1} << (i % 64);
}

void clear_bits(std::uint64_t* bits, std::size_t count) {
    std::memset(bits, 0, sizeof bits[0] * ((count + 63) / 64));
}

// Calls visit(i) for each bit i set among the first `count`, in order.
template <typename visitor>
void for_each_bit(const std::uint64_t* bits, std::size_t count, visitor visit) {
    for (std::size_t word = 0; word < (count + 63) / 64; ++word) {
        for (std::uint64_t set = bits[word]; set != 0; set &= set - 1) {
            // The lowest bit set: every compiler the tool is built with has the builtin.
            const auto bit = static_cast<std::size_t>(__builtin_ctzll(set));
            visit(static_cast<std::uint32_t>(64 * word + bit));
        }
    }
}

// Takes the provisional entries of crowded sides that repeat an earlier crowded side out of the
// list. The crowded sides, already counted per lower vertex, are grouped by it in order; in each
// group the first side to reach a higher vertex is a new line. No group holds more than the
// 65535 sides there are, so every count and place fits 16 bits.
void sort_out_crowded(line_list& lines) {
    std::uint16_t* const start = lines.group_start;
    std::uint16_t* const higher = lines.group_higher;
    const auto count = static_cast<std::size_t>(lines.count);
    std::uint32_t sum = 0;
    for_each_bit(lines.crowded_lower, vertex_count, [&](std::uint32_t v) {
        const std::uint32_t size = start[v];
        start[v] = static_cast<std::uint16_t>(sum);
        sum += size;
    });
    for_each_bit(lines.provisional, count, [&](std::uint32_t i) {
        const line side = lines.entries[i];
        higher[start[lower_of(side)]++] =
            static_cast<std::uint16_t>(higher_of(side.first, side.second));
    });
    // Each start now stands at its group's end; it is set back to the beginning as the group is
    // walked. `first_place` is only a hint, from any group or call: a place is trusted only
    // inside the group and where it holds the same higher vertex.
    std::uint32_t at = 0;
    for_each_bit(lines.crowded_lower, vertex_count, [&](std::uint32_t v) {
        const std::uint32_t end = start[v];
        start[v] = static_cast<std::uint16_t>(at);
        for (std::uint32_t i = at; i < end; ++i) {
            const std::uint32_t met = lines.first_place[higher[i]];
            if (met < at || met >= i || higher[met] != higher[i]) {
                lines.first_place[higher[i]] = static_cast<std::uint16_t>(i);
                set_bit(lines.first_met, i);
            }
        }
        at = end;
    });
    // The crowded sides again in order, each to its place in its group.
    std::int32_t kept = 0;
    for (std::int32_t i = 0; i < lines.count; ++i) {
        const line entry = lines.entries[i];
        if (!bit_at(lines.provisional, static_cast<std::uint32_t>(i)) ||
            bit_at(lines.first_met, start[lower_of(entry)]++)) {
            lines.entries[kept++] = entry;
        }
    }
    lines.count = kept;
    clear_bits(lines.provisional, count);
    clear_bits(lines.first_met, sum);
    for_each_bit(lines.crowded_lower, vertex_count, [&](std::uint32_t v) { start[v] = 0; });
    clear_bits(lines.crowded_lower, vertex_count);
}

}  // namespace

void collect_lines(line_list& lines, const std::uint16_t* indices, std::size_t triangle_count) {
    assert(triangle_count <= max_triangles);
    std::int32_t count = 0;
    bool crowded = false;
    const auto add = [&](std::uint32_t first, std::uint32_t second) {
        const std::uint32_t lower = lower_of(first, second);
        const std::uint32_t mark = higher_of(first, second) - lower + 1;
        std::uint16_t* const lane = lines.lanes[lower];
        for (std::size_t i = 0; i < lanes_per_vertex; ++i) {
            if (lane[i] == mark) {
                return;
            }
            if (lane[i] == 0) {
                if (mark > 0xFFFF) {
                    break;
                }
                lane[i] = static_cast<std::uint16_t>(mark);
                lines.entries[count++] =
                    line{static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(second)};
                return;
            }
        }
        crowded = true;
        ++lines.group_start[lower];
        set_bit(lines.crowded_lower, lower);
        set_bit(lines.provisional, static_cast<std::uint32_t>(count));
        lines.entries[count++] =
            line{static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(second)};
    };
    for (const std::uint16_t* end = indices + 3 * triangle_count; indices != end; indices += 3) {
        add(indices[0], indices[1]);
        add(indices[1], indices[2]);
        add(indices[2], indices[0]);
    }
    lines.count = count;
    if (crowded) {
        sort_out_crowded(lines);
    }
    // Every vertex whose lanes hold a line is the lower vertex of an entry.
    for (std::int32_t i = 0; i < lines.count; ++i) {
        std::memset(lines.lanes[lower_of(lines.entries[i])], 0, sizeof lines.lanes[0]);
    }
}

}  // namespace gantrel
