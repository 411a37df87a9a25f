/*
 * Encodes a wire file's 16-byte header from the name hash, carried word and line count, and its
 * 4-byte line records from a line list. Each call fills its own buffer, and the records belong
 * right after the header.
 */
#include "formats/wire_file.h"

#include <cassert>

#include "formats/byte_order.h"

namespace gantrel {

void encode_wire_header(std::uint32_t name_hash, std::int32_t carried_word, std::int32_t line_count,
                        unsigned char* out) {
    assert(line_count >= 0 && line_count <= max_wire_lines);
    const auto word = static_cast<std::uint32_t>(carried_word);
    store_u32_le(out, wire_header_size);
    store_u32_le(out + 4, name_hash);
    store_u16_le(out + 8, 0);
    store_u16_le(out + 10, word);
    // With at most 32767 lines, 2 x 32767 = 65534 still fits the 16-bit field; for example, 5
    // lines store 10.
    store_u16_le(out + 12, 2 * static_cast<std::uint32_t>(line_count));
    store_u16_le(out + 14, word);
}

void encode_wire_records(const line* lines, std::size_t count, unsigned char* out) {
    for (std::size_t i = 0; i < count; ++i) {
        store_u16_le(out + wire_record_size * i, lines[i].first);
        store_u16_le(out + wire_record_size * i + 2, lines[i].second);
    }
}

}  // namespace gantrel
