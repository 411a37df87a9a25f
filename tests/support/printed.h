#pragma once

// What a run prints, line by line, as the tests expect it.

#include <cstdint>
#include <string>

namespace gantrel::test {

// The two counts a run prints once it has read the header and walked the triangles.
inline std::string counts(std::uint32_t triangles, std::uint32_t lines) {
    return "total number of triangles in mesh = " + std::to_string(triangles) +
           "\ntotal number of lines in mesh = " + std::to_string(lines) + "\n";
}

inline const std::string wrote = "Successfully wrote quorvwire\n";

// The last line of a run that failed: `how` is "open", "read" or "write".
inline std::string could_not(const std::string& how, const std::string& path) {
    return "Could not " + how + " file " + path + "\n";
}

// abc_mesh's counts, and a whole run of it.
inline const std::string abc_counts = counts(2, 5);
inline const std::string abc_converted = abc_counts + wrote;

// A run of distinct_mesh(n) (reported count 0, 3n lines): converted, or failing with `how` at
// `path`.
inline std::string converted(std::uint32_t n) {
    return counts(0, 3 * n) + wrote;
}

inline std::string failed(std::uint32_t n, const std::string& how, const std::string& path) {
    return counts(0, 3 * n) + could_not(how, path);
}

}  // namespace gantrel::test
