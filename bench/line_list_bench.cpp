// The line list against a plain linear scan of the list (the baseline the ratio is taken
// against), the name hash, and the whole conversion in memory.

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "mesh/line_list.h"
#include "mesh/name_hash.h"
#include "support/meshes.h"
#include "support/oracle.h"
#include "tool/convert.h"

namespace {

using gantrel::test::triangle_list;

void indexed(benchmark::State& state, const triangle_list& triangles) {
    std::vector<std::uint16_t> indices;
    for (const auto& t : triangles) {
        for (const std::uint32_t v : t)
            indices.push_back(static_cast<std::uint16_t>(v));
    }
    auto lines = std::make_unique<gantrel::line_list>();
    for (auto _ : state) {
        gantrel::collect_lines(*lines, indices.data(), triangles.size());
        benchmark::DoNotOptimize(gantrel::line_count(*lines));
    }
    state.counters["lines"] = gantrel::line_count(*lines);
}

// The membership test as a scan of every entry for either orientation, the tests' model.
void scanned(benchmark::State& state, const triangle_list& triangles) {
    std::size_t lines = 0;
    for (auto _ : state) {
        lines = gantrel::test::scanned_lines(triangles).size();
        benchmark::DoNotOptimize(lines);
    }
    state.counters["lines"] = static_cast<double>(lines);
}

const triangle_list mesh_a = gantrel::test::all_sides_distinct();
const triangle_list mesh_b = gantrel::test::closed_grid();
const triangle_list mesh_c = gantrel::test::few_vertices();
const triangle_list mesh_d = gantrel::test::fan();
const triangle_list mesh_f = gantrel::test::double_star();
const triangle_list mesh_h = gantrel::test::highest_vertices();
const triangle_list mesh_k = gantrel::test::scattered();
const triangle_list mesh_l = gantrel::test::spread_repeats();

BENCHMARK_CAPTURE(indexed, a_all_sides_distinct, mesh_a)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(indexed, b_closed_grid, mesh_b)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(indexed, c_few_vertices, mesh_c)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(indexed, d_fan, mesh_d)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(indexed, f_double_star, mesh_f)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(indexed, h_highest_vertices, mesh_h)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(indexed, k_scattered, mesh_k)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(indexed, l_spread_repeats, mesh_l)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(scanned, a_all_sides_distinct, mesh_a)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scanned, b_closed_grid, mesh_b)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scanned, c_few_vertices, mesh_c)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(scanned, d_fan, mesh_d)->Unit(benchmark::kMillisecond);

void hash_name(benchmark::State& state) {
    const std::string name(static_cast<std::size_t>(state.range(0)), 'M');
    for (auto _ : state)
        benchmark::DoNotOptimize(gantrel::name_hash(name));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(hash_name)->Arg(16)->Arg(4096);

// What a run does between opening the input and writing the output, for mesh (b), with the file
// in memory (a memory file descriptor): the conversion itself, as a run calls it.
void convert_in_memory(benchmark::State& state) {
    const std::vector<unsigned char> file = gantrel::test::mesh_data_file(mesh_b);
    const int fd = memfd_create("mesh", 0);
    if (fd < 0 || write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) {
        state.SkipWithError("no memory file");
        return;
    }
    std::FILE* stream = fdopen(fd, "rb");
    auto space = std::make_unique<gantrel::converter>();
    for (auto _ : state) {
        std::rewind(stream);
        const gantrel::conversion converted = gantrel::convert(*space, stream, "mesh");
        benchmark::DoNotOptimize(converted);
    }
    std::fclose(stream);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
}
BENCHMARK(convert_in_memory)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
