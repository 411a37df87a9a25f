#pragma once

// The mesh data file (quorvdata): the tool's only input. Little-endian throughout, read from the
// start with no seeking.
//
//   offset  width     field
//        0  8 bytes   lead bytes, ignored
//        8  16 bits   ignored
//       10  16 bits   reported_index_count: divided by 3, the triangle count that is reported
//       12  16 bits   ignored
//       14  16 bits   carried_word: copied into the wire file header
//       16  32 bits   ignored
//       20  16 bits   ignored
//       22  16 bits   ignored
//       24  16 bits   walked_index_count: divided by 3, the number of triangles read
//       26  16 bits   ignored
//       28  6 bytes   per triangle: vertex indices a, b, c, 16 bits each
//
// Nothing in the header is checked: there is no magic number or version, the two counts are not
// compared, and indices are not compared with any vertex count. Every field is unsigned, so each
// value is 0 to 65535 and at most 21845 triangles are read. Bytes after the last triangle read
// are never looked at. A file that ends before its header or its last triangle ends is damaged
// and is refused whole, rather than converted from invented values.

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace gantrel {

inline constexpr std::size_t mesh_data_header_size = 28;
inline constexpr std::size_t triangle_size = 6;
// walked_index_count is 16 bits, so a file announces at most 65535 / 3 triangles.
inline constexpr std::size_t max_mesh_triangles = 21845;

struct mesh_data_header {
    std::int32_t reported_index_count;
    std::int32_t carried_word;
    std::int32_t walked_index_count;
};

// Reads the 28-byte header from the start of `file`; false when the file ends before it does.
bool read_header(std::FILE* file, mesh_data_header& out);

// Reads the walked_index_count / 3 triangles that follow the header into `indices`, three vertex
// indices a, b, c per triangle in file order, decoded to the host's order; false when the file
// ends (or fails) before the last of them does. `indices` holds 3 x max_mesh_triangles.
bool read_triangles(std::FILE* file, const mesh_data_header& header, std::uint16_t* indices);

}  // namespace gantrel
