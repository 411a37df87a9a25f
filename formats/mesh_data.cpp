#include "formats/mesh_data.h"

#include "formats/byte_order.h"

namespace gantrel {

namespace {

std::int32_t field_at(const unsigned char* bytes, std::size_t offset) {
    return static_cast<std::int32_t>(load_u16_le(bytes + offset));
}

}  // namespace

bool read_header(std::FILE* file, mesh_data_header& out) {
    unsigned char bytes[mesh_data_header_size];
    if (std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes) {
        return false;
    }
    out = mesh_data_header{field_at(bytes, 10), field_at(bytes, 14), field_at(bytes, 24)};
    return true;
}

bool read_triangles(std::FILE* file, const mesh_data_header& header, std::uint16_t* indices) {
    const auto count = static_cast<std::size_t>(header.walked_index_count / 3) * 3;
    if (std::fread(indices, 2, count, file) != count) {
        return false;
    }
    // In place: each index is read before it is written, and on a little-endian host the bytes
    // already are the value.
    const auto* bytes = reinterpret_cast<const unsigned char*>(indices);
    for (std::size_t i = 0; i < count; ++i) {
        indices[i] = static_cast<std::uint16_t>(load_u16_le(bytes + 2 * i));
    }
    return true;
}

}  // namespace gantrel
