/*
 * Turns a mesh data stream into a wire file laid out in memory: header, then triangles into the
 * converter's index buffer, then their lines collected and counted, then the wire header and
 * records encoded. A failing stage returns at once with its status and the fields filled so far,
 * and records points into the converter's own buffer.
 */
#include "tool/convert.h"

#include "mesh/name_hash.h"

namespace gantrel {

conversion convert(converter& space, std::FILE* input, std::string_view mesh_name) {
    conversion out{};
    if (!read_header(input, out.header)) {
        out.status = conversion_status::header_cut_short;
        return out;
    }
    if (!read_triangles(input, out.header, space.indices)) {
        out.status = conversion_status::triangles_cut_short;
        return out;
    }
    // Three walked indices per triangle: 300 give 100 triangles, and any remainder is dropped.
    const auto triangle_count = static_cast<std::size_t>(out.header.walked_index_count / 3);
    collect_lines(space.lines, space.indices, triangle_count);
    out.line_count = line_count(space.lines);
    // line_count is kept on this return so the caller can print it.
    if (out.line_count > max_wire_lines) {
        out.status = conversion_status::too_many_lines;
        return out;
    }
    encode_wire_header(name_hash(mesh_name), out.header.carried_word, out.line_count,
                       out.wire_header);
    const auto lines = static_cast<std::size_t>(out.line_count);
    encode_wire_records(space.lines.entries, lines, space.records);
    out.records = space.records;
    out.records_size = wire_record_size * lines;
    out.status = conversion_status::converted;
    return out;
}

}  // namespace gantrel
