#pragma once

// Runs that overlap or are cut off (POSIX): many runs onto one target at once, and runs killed
// at random moments. Each leaves the target old or new and whole, and counts what else it left.

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mesh/name_hash.h"
#include "support/meshes.h"
#include "support/run_tool_posix.h"

namespace gantrel::test {

// Names in `at` other than `kept`: what runs left behind. They are removed, so that the next run
// starts clean.
inline int remove_leftovers(const fs::path& at, const std::set<std::string>& kept) {
    int count = 0;
    for (const std::string& name : names_in(at)) {
        if (kept.count(name) == 0) {
            fs::remove(at / name);
            ++count;
        }
    }
    return count;
}

// What a batch of runs left.
struct batch_result {
    int old_kept = 0;
    int replaced = 0;
    int torn = 0;         // neither the old file nor the new one: never allowed
    int leftovers = 0;    // names left beside the target
    int runs_failed = 0;  // runs that did not end with status 0
    bool links_agree = true;
};

// `count` runs converting `input` (as mesh "m") onto `target` in `at`, which holds `old` before
// each, each sent `signal_number` after a random pause of up to `longest_us`.
inline batch_result killed_runs(const fs::path& at, const std::string& input,
                                const std::string& target, const bytes& old, const bytes& fresh,
                                int signal_number, int count, long long longest_us) {
    const std::vector<std::string> before = names_in(at);
    std::set<std::string> kept(before.begin(), before.end());
    kept.insert(target);
    std::mt19937 random(20261208);
    batch_result out;
    for (int i = 0; i < count; ++i) {
        fs::remove(at / target);  // never cut: FAT through FUSE gets a cut wrong
        write_file(at / target, old);
        const pid_t child =
            start_gantrel(at, {input, "m", target}, {standard_output::discarded}, nullptr);
        std::this_thread::sleep_for(std::chrono::microseconds(
            std::uniform_int_distribution<long long>(0, longest_us)(random)));
        kill(child, signal_number);
        waitpid(child, nullptr, 0);
        const bytes after = read_file(at / target);
        out.old_kept += after == old;
        out.replaced += after == fresh;
        out.torn += after != old && after != fresh;
        out.leftovers += remove_leftovers(at, kept);
    }
    return out;
}

// `count` runs at once onto `target` in `at`, which holds old bytes first, each converting a mesh
// of its own size, so that no mix of two is a whole file; with `linked`, the target has a second
// link, "linked2", and every run writes it in place. `replaced` counts whole results (1 or 0).
inline batch_result parallel_runs(const fs::path& at, const std::string& target, int count,
                                  bool linked) {
    fs::remove(at / target);
    write_file(at / target, old_content);
    if (linked) {
        fs::create_hard_link(at / target, at / "linked2");
    }
    const std::vector<std::string> before = names_in(at);
    std::set<std::string> kept(before.begin(), before.end());
    std::set<bytes> whole_files;
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(count); ++i) {
        const std::string input = "p" + std::to_string(i);
        write_file(at / input, distinct_mesh(100 + 40 * i));
        whole_files.insert(distinct_wire(100 + 40 * i, name_hash("m")));
        kept.insert(input);
    }
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        children.push_back(start_gantrel(at, {"p" + std::to_string(i), "m", target},
                                         {standard_output::discarded}, nullptr));
    }
    batch_result out;
    for (const pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        out.runs_failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const bytes result = read_file(at / target);
    out.replaced = static_cast<int>(whole_files.count(result));
    out.links_agree = !linked || read_file(at / "linked2") == result;
    out.leftovers = remove_leftovers(at, kept);
    for (int i = 0; i < count; ++i) {
        fs::remove(at / ("p" + std::to_string(i)));
    }
    fs::remove(at / "linked2");
    return out;
}

}  // namespace gantrel::test
