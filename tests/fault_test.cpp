// Fault injection against the built gantrel (POSIX): damaged inputs, failing writes, a closed or
// broken standard output, and outputs that are not plain files. GANTREL_BINARY names the tool.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/meshes.h"
#include "support/plain_open.h"
#include "support/printed.h"
#include "support/run_tool_posix.h"

namespace gantrel {
namespace {

namespace fs = std::filesystem;
using test::bytes;
using test::names_in;
using test::nobody;
using test::outcome;
using test::read_file;
using test::run_gantrel;
using test::run_options;
using test::standard_output;
using test::write_file;

using test::abc_converted;
using test::abc_counts;
using test::abc_mesh;
using test::abc_wire;
using test::could_not;
using test::old_content;

class Faults : public test::scratch_folder {};

TEST_F(Faults, EveryPrefixOfAValidFileIsRefusedAndTheOutputKept) {
    for (std::size_t size = 0; size < abc_mesh.size(); ++size) {
        write_file(folder / "m", test::take(abc_mesh, size));
        write_file(folder / "w", old_content);
        const outcome result = run_gantrel(folder, {"m", "abc", "w"});
        const std::string expected =
            (size < 28 ? "" : "total number of triangles in mesh = 2\n") + could_not("read", "m");
        EXPECT_EQ(result.status, 0) << size;
        EXPECT_EQ(result.output, expected) << size;
        EXPECT_EQ(read_file(folder / "w"), old_content) << size;
        EXPECT_EQ(names_in(folder), (std::vector<std::string>{"m", "w"})) << size;
    }
}

TEST_F(Faults, AWriteThatFailsKeepsTheOldFileAndLeavesNoTemporary) {
    struct row {
        const char* what;
        std::string output_name;
    };
    for (const row& r : {row{"separate output", "w"}, row{"same path as input", "m"}}) {
        write_file(folder / "m", abc_mesh);
        if (r.output_name != "m")
            write_file(folder / "w", old_content);
        const bytes before = read_file(folder / r.output_name);
        // 20 bytes, less than the 36 of the wire file; the old files are larger, which the limit
        // allows, since it stops only writes past it. SIGXFSZ is left at its default, which would
        // end a run that does not guard against it.
        const outcome result =
            run_gantrel(folder, {"m", "abc", r.output_name}, {standard_output::captured, 20});
        EXPECT_EQ(result.status, 0) << r.what;
        EXPECT_EQ(result.output, abc_counts + could_not("write", r.output_name)) << r.what;
        EXPECT_EQ(read_file(folder / r.output_name), before) << r.what;
        const auto names = names_in(folder);
        EXPECT_EQ(names.size(), r.output_name == "m" ? 1u : 2u) << r.what;
        fs::remove(folder / "w");
    }
}

TEST_F(Faults, AFailedStandardOutputDoesNotStopTheWireFile) {
    for (const standard_output mode : {standard_output::closed, standard_output::broken_pipe}) {
        write_file(folder / "m", abc_mesh);
        fs::remove(folder / "w");
        const outcome result = run_gantrel(folder, {"m", "abc", "w"}, run_options{mode});
        EXPECT_TRUE(WIFEXITED(result.status)) << "killed by signal " << WTERMSIG(result.status);
        EXPECT_EQ(WEXITSTATUS(result.status), 0);
        EXPECT_EQ(read_file(folder / "w"), abc_wire);
        EXPECT_EQ(names_in(folder), (std::vector<std::string>{"m", "w"}));
    }
}

// The memory device `minor` (3 null, 7 full) at `at`: a node of the test's own where it may make
// one (as root), so that a tool that went wrong could never replace the host's; otherwise a link
// to the host's, which a user other than root cannot replace.
void make_device(const fs::path& at, unsigned minor) {
    if (mknod(at.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) {
        fs::create_symlink("/dev/" + std::string(minor == 3 ? "null" : "full"), at);
    }
}

// What a plain open by the same user does with each kind of output, the run does too: the same
// tree afterwards, the words saying what the open got.
TEST_F(Faults, EveryKindOfOutputAsAPlainOpenWould) {
    struct row {
        const char* what;
        std::function<void(const fs::path& scene)> plant;
        std::string output;  // in the scene
        bool written;
        bool unprivileged = false;  // run as `runner`, as root the user nobody
    };
    const uid_t runner = geteuid() == 0 ? nobody : geteuid();
    // A file of the old bytes that `runner` owns, with `mode`, in a scene it may write.
    const auto runners_file = [runner](const char* name, fs::perms mode) {
        return [runner, name, mode](const fs::path& s) {
            fs::permissions(s, fs::perms::all);
            write_file(s / name, old_content);
            EXPECT_EQ(chown((s / name).c_str(), runner, runner), 0);
            fs::permissions(s / name, mode);
        };
    };
    const fs::perms read_only =
        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const auto link = [](const char* body, const char* at) {
        return [body, at](const fs::path& s) { fs::create_symlink(body, s / at); };
    };
    const auto nothing = [](const fs::path&) {};
    const row rows[] = {
        {"a device stays a device", [](const fs::path& s) { make_device(s / "null", 3); }, "null",
         true},
        {"a device that refuses the write", [](const fs::path& s) { make_device(s / "full", 7); },
         "full", false},
        {"a link stays a link and its target is replaced",
         [](const fs::path& s) {
             fs::create_directories(s / "elsewhere");
             write_file(s / "elsewhere/target", old_content);
             fs::create_symlink("elsewhere/target", s / "link");
         },
         "link", true},
        {"a relative link in a folder resolves from that folder",
         [](const fs::path& s) {
             fs::create_directories(s / "sub");
             write_file(s / "sub/w", old_content);
             write_file(s / "w", old_content);
             fs::create_symlink("w", s / "sub/l");
         },
         "sub/l", true},
        {"a chain of three links, relative and absolute",
         [](const fs::path& s) {
             fs::create_directories(s / "a/b");
             write_file(s / "a/b/target", old_content);
             fs::create_symlink(s / "a/l2", s / "l1");
             fs::create_symlink("b/l3", s / "a/l2");
             fs::create_symlink("target", s / "a/b/l3");
         },
         "l1", true},
        {"a loop of links",
         [](const fs::path& s) {
             fs::create_symlink("y", s / "x");
             fs::create_symlink("x", s / "y");
         },
         "x", false},
        {"a dangling link gets its target created", link("target", "link"), "link", true},
        {"a new file gets the default permissions", nothing, "w", true},
        {"the longest name a folder holds", nothing, std::string(255, 'w'), true},
        {"... one byte longer", nothing, std::string(256, 'w'), false},
        {"a missing folder", nothing, "no/w", false},
        {"a folder", [](const fs::path& s) { fs::create_directories(s / "d"); }, "d", false},
        // Written in place: the file may be written, though no new name may be made beside it.
        {"a folder closed to new files, its file writable",
         [&](const fs::path& s) {
             runners_file("w", fs::perms::owner_read | fs::perms::owner_write)(s);
             fs::permissions(s, read_only | fs::perms::owner_exec | fs::perms::group_exec |
                                    fs::perms::others_exec);
         },
         "w", true, true},
        {"a file its user may not write", runners_file("w", read_only), "w", false, true},
        {"a file its user may write but not read", runners_file("w", fs::perms::owner_write), "w",
         true, true},
        {"a replaced file keeps its permissions",
         [](const fs::path& s) {
             write_file(s / "w", old_content);
             chmod((s / "w").c_str(), 0640);
         },
         "w", true},
    };
    write_file(folder / "m", abc_mesh);
    for (const row& r : rows) {
        const fs::path s = folder / "scene";
        const test::comparison c = test::compare_with_plain_open(
            folder, {"scene/" + r.output, r.unprivileged ? runner : geteuid(), std::nullopt, [&] {
                         fs::create_directories(s);
                         r.plant(s);
                     }});
        EXPECT_EQ(c.plain, r.written) << r.what << ": the plain open did otherwise";
        EXPECT_EQ(c.tool.status, 0) << r.what;
        EXPECT_EQ(c.tool.output, c.expected_output) << r.what;
        EXPECT_EQ(c.after_tool, c.after_plain) << r.what;
    }
}

// Paths through /proc's links (/dev/stdout, /dev/fd/N, process substitution) are handles the
// kernel jumps through: the run writes what a plain open of the path reaches, the open file,
// pipe or folder, and never a file named after the link's text.
TEST_F(Faults, PathsThroughProcLinksReachWhatAPlainOpenReaches) {
    struct row {
        const char* what;
        std::string script;   // run by sh in the folder, with the tool as $G; prints to `printed`
        const char* written;  // the file that must then hold the wire file
        std::vector<std::string> names;
    };
    const row rows[] = {
        {"a descriptor's file",
         "exec 3>out; \"$G\" m abc /dev/fd/3 >printed",
         "out",
         {"m", "out", "printed"}},
        {"a descriptor's longer file, cut as a plain open cuts it",
         "printf '%0200d' 0 >out; exec 3<>out; \"$G\" m abc /proc/self/fd/3 >printed",
         "out",
         {"m", "out", "printed"}},
        {"a pipe",
         "\"$G\" m abc /dev/fd/3 3>&1 >printed | cat >piped",
         "piped",
         {"m", "piped", "printed"}},
        {"a deleted file still open",
         "exec 3<>x; rm x; \"$G\" m abc /proc/self/fd/3 >printed; cat <&3 >kept",
         "kept",
         {"kept", "m", "printed"}},
        {"the current folder",
         "\"$G\" m abc /proc/self/cwd/w >printed",
         "w",
         {"m", "printed", "w"}},
    };
    const char* binary = std::getenv("GANTREL_BINARY");
    ASSERT_NE(binary, nullptr) << "GANTREL_BINARY names the gantrel to run";
    for (const row& r : rows) {
        const fs::path at = folder / "proc";
        fs::remove_all(at);
        fs::create_directories(at);
        write_file(at / "m", abc_mesh);
        const std::string command = "cd '" + at.string() + "' && G='" + binary + "' && " + r.script;
        ASSERT_EQ(std::system(command.c_str()), 0) << r.what;
        EXPECT_EQ(read_file(at / "printed"), bytes(abc_converted.begin(), abc_converted.end()))
            << r.what;
        EXPECT_EQ(read_file(at / r.written), abc_wire) << r.what;
        EXPECT_EQ(names_in(at), r.names) << r.what;
    }
}

// A current folder its user may enter and write but not list: the walk starts from it all the
// same, as the kernel's does.
TEST_F(Faults, AnUnlistedCurrentFolderIsStillTheWalksStart) {
    fs::permissions(folder, fs::perms::all);
    fs::create_directories(folder / "unlisted");
    write_file(folder / "unlisted/m", abc_mesh);
    const fs::perms enter_and_write = fs::perms::owner_write | fs::perms::owner_exec |
                                      fs::perms::group_write | fs::perms::group_exec |
                                      fs::perms::others_write | fs::perms::others_exec;
    fs::permissions(folder / "unlisted", enter_and_write);
    const outcome result = run_gantrel(folder / "unlisted", {"m", "abc", "w"},
                                       {standard_output::captured, 0, 0, true});
    fs::permissions(folder / "unlisted", fs::perms::all);
    EXPECT_EQ(result.output, abc_converted);
    EXPECT_EQ(read_file(folder / "unlisted/w"), abc_wire);
}

TEST_F(Faults, AFifoNoOneReadsStaysInterruptible) {
    // Written directly, a FIFO blocks until a reader comes; signals are held only while a
    // temporary exists, so SIGTERM still ends the wait.
    write_file(folder / "m", abc_mesh);
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    const pid_t child =
        test::start_gantrel(folder, {"m", "abc", "fifo"}, {standard_output::discarded}, nullptr);
    usleep(300 * 1000);
    kill(child, SIGTERM);
    const test::ending end = test::wait_with_deadline(child, 5000);
    ASSERT_FALSE(end.killed) << "SIGTERM did not end a run blocked on a FIFO";
    EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGTERM);
}

TEST_F(Faults, AFifoInputStillOpenAfterItsLastTriangle) {
    // More triangles than one read fetches; the writer keeps the FIFO open afterwards, so a
    // reader that read past the last triangle would wait for ever.
    std::vector<test::tri> triangles;
    std::vector<std::array<std::uint32_t, 2>> lines;
    for (std::uint32_t t = 0; t < 1000; ++t) {
        triangles.push_back({t, t + 1000, t + 2000});
        lines.push_back({t, t + 1000});
        lines.push_back({t + 1000, t + 2000});
        lines.push_back({t + 2000, t});
    }
    const bytes mesh = test::mesh_file(3000, 0, 3000, triangles);
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    const pid_t writer = fork();
    if (writer == 0) {
        const int fd = open((folder / "fifo").c_str(), O_WRONLY);
        const bool whole = write(fd, mesh.data(), mesh.size()) == static_cast<ssize_t>(mesh.size());
        sleep(30);
        _exit(whole ? 0 : 1);
    }
    int output_fd = -1;
    const pid_t child =
        test::start_gantrel(folder, {"fifo", "abc", "w"}, {standard_output::discarded}, &output_fd);
    const bool ended = test::ends_within(child, 10000);
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    EXPECT_TRUE(ended) << "the run read past its last triangle and waited for more";
    EXPECT_EQ(read_file(folder / "w"), test::wire_file(test::abc_hash, 0, lines));
}

TEST_F(Faults, InputsThatAreNotPlainFiles) {
    // A FIFO holding a whole valid file converts like the file.
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    const pid_t writer = fork();
    if (writer == 0) {
        const int fd = open((folder / "fifo").c_str(), O_WRONLY);
        const bool whole =
            write(fd, abc_mesh.data(), abc_mesh.size()) == static_cast<ssize_t>(abc_mesh.size());
        _exit(whole ? 0 : 1);
    }
    const outcome result = run_gantrel(folder, {"fifo", "abc", "w"});
    waitpid(writer, nullptr, 0);
    EXPECT_EQ(result.output, abc_converted);
    EXPECT_EQ(read_file(folder / "w"), abc_wire);
}

}  // namespace
}  // namespace gantrel
