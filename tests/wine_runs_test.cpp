// Windows runs under Wine that only the host can stage: GANTREL_WINE_EXE names gantrel.exe.
// Wine delivers SIGINT to a console program as a Ctrl+C event, and SIGKILL of the Wine process is
// a termination (what Task Manager or a job object does). Runs are interrupted once their
// temporary shows in the folder: Ctrl+C must leave no temporary and still end the run with the
// interrupted status; termination may leave one only in the short window between clearing the
// temporary's delete mark and the replace. And a write in place is made to fail past a file size
// limit, which Windows has no way to set.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mesh/name_hash.h"
#include "support/bytes.h"
#include "support/meshes.h"
#include "support/run_tool_posix.h"

namespace gantrel {
namespace {

namespace fs = std::filesystem;
using test::bytes;
using test::names_in;
using test::read_file;
using test::write_file;

// Starts `wine gantrel.exe arguments` in `folder`, its output discarded, in a process group of
// its own so that a signal reaches the Wine process itself; with a `size_limit`, under that limit
// on the files it writes (RLIMIT_FSIZE, SIGXFSZ ignored), where a write past it fails.
pid_t start_wine(const fs::path& folder, const std::vector<std::string>& arguments,
                 rlim_t size_limit = 0) {
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        if (size_limit != 0) {
            const rlimit limit{size_limit, size_limit};
            signal(SIGXFSZ, SIG_IGN);
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (chdir(folder.c_str()) != 0) {
            _exit(120);
        }
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        signal(SIGINT, SIG_DFL);
        std::vector<std::string> command = {"wine", std::getenv("GANTREL_WINE_EXE")};
        command.insert(command.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : command) {
            argv.push_back(&word[0]);
        }
        argv.push_back(nullptr);
        execvp("wine", argv.data());
        _exit(127);
    }
    return child;
}

bool has_temporary(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind(".gantrel-", 0) == 0) {
            return true;
        }
    }
    return false;
}

class WineRuns : public test::scratch_folder {
protected:
    void SetUp() override {
        scratch_folder::SetUp();
        if (std::getenv("GANTREL_WINE_EXE") == nullptr) {
            GTEST_SKIP() << "GANTREL_WINE_EXE names no gantrel.exe to run under Wine";
        }
        if (std::system("command -v wine >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "Wine is not installed";
        }
    }
};

TEST_F(WineRuns, InterruptedAndTerminatedRunsLeaveNoTemporary) {
    std::vector<std::array<std::uint32_t, 2>> lines;
    write_file(folder / "m", test::largest_mesh(lines));
    const bytes new_content = test::wire_file(name_hash("m"), 0, lines);
    const bytes& old_content = test::old_content;

    write_file(folder / "w", old_content);
    const pid_t whole = start_wine(folder, {"m", "m", "w"});
    waitpid(whole, nullptr, 0);
    ASSERT_EQ(read_file(folder / "w"), new_content) << "a whole run under Wine";

    std::mt19937 random(20261209);
    for (const int signal_number : {SIGINT, SIGKILL}) {
        int leftovers = 0;
        int target_moved = 0;
        int old_kept = 0;
        int replaced = 0;
        int interrupted_runs = 0;
        for (int i = 0; i < 40; ++i) {
            write_file(folder / "w", old_content);
            const pid_t child = start_wine(folder, {"m", "m", "w"});
            // Aimed at the temporary: once it shows, within the next millisecond (a run's write
            // and replace take about that long).
            for (int polls = 0; polls < 200000 && !has_temporary(folder); ++polls) {
            }
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution<int>(0, 1000)(random)));
            kill(child, signal_number);
            int status = 0;
            waitpid(child, &status, 0);
            // Wine passes on the low byte of the exit code: 0x3A of STATUS_CONTROL_C_EXIT.
            const bool interrupted = WIFEXITED(status) && WEXITSTATUS(status) == 0x3A;
            if (signal_number == SIGINT) {
                // Or it ended before the Ctrl+C came: whole (0), or, already on its way out, with
                // Wine's own process ended by the signal.
                EXPECT_TRUE(interrupted || (WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                            (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT))
                    << "run " << i << ": status " << status;
                interrupted_runs += interrupted;
            }
            // Wine's server may finish closing the dead process's handles a moment later.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::vector<std::string> temporaries;
            for (const std::string& name : names_in(folder)) {
                if (name != "m" && name != "w") {
                    temporaries.push_back(name);
                }
            }
            if (!fs::exists(folder / "w")) {
                // Wine's replace call moves the target aside before it moves the replacement in,
                // so a termination between the two leaves the new content under the temporary's
                // name (and the old one, perhaps, under a name of Wine's). Windows replaces in
                // one step.
                EXPECT_EQ(signal_number, SIGKILL) << "run " << i << ": the target is gone";
                bool new_kept = false;
                for (const std::string& name : temporaries) {
                    const bytes content = read_file(folder / name);
                    new_kept = new_kept || content == new_content;
                    EXPECT_TRUE(content == new_content || content == old_content)
                        << "run " << i << ": " << name;
                }
                EXPECT_TRUE(new_kept) << "run " << i << ": the new content is lost";
                ++target_moved;
            } else {
                const bytes after = read_file(folder / "w");
                EXPECT_TRUE(after == old_content || after == new_content)
                    << "signal " << signal_number << ", run " << i << ": " << after.size()
                    << " bytes";
                old_kept += after == old_content;
                replaced += after == new_content;
            }
            leftovers += static_cast<int>(temporaries.size());
            for (const std::string& name : temporaries) {
                fs::remove(folder / name);
            }
        }
        std::printf(
            "%s: %d runs kept the old file, %d replaced it, %d ended inside Wine's "
            "replace call, %d temporaries left, %d ended as Ctrl+C ends a run\n",
            signal_number == SIGINT ? "Ctrl+C" : "termination", old_kept, replaced, target_moved,
            leftovers, interrupted_runs);
        if (signal_number == SIGINT) {
            EXPECT_EQ(leftovers, 0) << "Ctrl+C is held while a temporary exists";
            // Held, not swallowed: once the temporary is gone the run ends as Ctrl+C ends it.
            EXPECT_GT(interrupted_runs, 0) << "no Ctrl+C ended its run with the interrupted status";
        } else {
            // Only the window from clearing the delete mark to the end of the replace remains. It
            // is about 0.55 ms under Wine, whose replace call is slow, of the about 1 ms that the
            // temporary lives; kills aimed at that life land in it about half the time (without
            // the mark, every one of them left a temporary).
            EXPECT_LE(leftovers, 30) << "termination";
        }
    }
}

// A process that holds the FIFO `fifo` open for writing and sends nothing, until killed: a run
// reading it waits for ever.
pid_t start_silent_writer(const fs::path& fifo) {
    const pid_t writer = fork();
    if (writer == 0) {
        const int fd = open(fifo.c_str(), O_WRONLY);
        pause();
        _exit(fd >= 0 ? 0 : 1);
    }
    return writer;
}

TEST_F(WineRuns, CtrlCOutsideTheWindowStillEndsTheRunAtOnce) {
    // The input is a FIFO whose writer sends nothing: the run waits for its header, long before
    // any temporary exists.
    ASSERT_EQ(mkfifo((folder / "m").c_str(), 0600), 0);
    const pid_t writer = start_silent_writer(folder / "m");
    const pid_t child = start_wine(folder, {"m", "m", "w"});
    std::this_thread::sleep_for(std::chrono::seconds(2));
    kill(child, SIGINT);
    const bool ended = test::ends_within(child, 5000);
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    EXPECT_TRUE(ended) << "Ctrl+C did not end a run that held no temporary";
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"m"});
}

// A file with a second link is written in place on Windows too; where the write fails (past a
// file size limit), the old bytes come back, whole, in both links.
TEST_F(WineRuns, AFailedWriteInPlaceBringsTheOldBytesBack) {
    // A run kept waiting on a FIFO keeps Wine's server up, so that none starts under the limit.
    ASSERT_EQ(mkfifo((folder / "keep").c_str(), 0600), 0);
    const pid_t writer = start_silent_writer(folder / "keep");
    const pid_t keeper = start_wine(folder, {"keep", "k", "k.out"});
    write_file(folder / "m", test::distinct_mesh(2000));  // a wire file of 24016 bytes
    for (const rlim_t limit : {rlim_t{0}, rlim_t{4096}}) {
        write_file(folder / "w", test::old_content);
        fs::remove(folder / "w2");
        fs::create_hard_link(folder / "w", folder / "w2");
        waitpid(start_wine(folder, {"m", "m", "w"}, limit), nullptr, 0);
        const bytes expected =
            limit == 0 ? test::distinct_wire(2000, name_hash("m")) : test::old_content;
        EXPECT_EQ(read_file(folder / "w"), expected) << "size limit " << limit;
        EXPECT_EQ(read_file(folder / "w2"), expected) << "size limit " << limit;
        EXPECT_EQ(names_in(folder), (std::vector<std::string>{"keep", "m", "w", "w2"}));
    }
    kill(keeper, SIGKILL);
    kill(writer, SIGKILL);
    waitpid(keeper, nullptr, 0);
    waitpid(writer, nullptr, 0);
}

}  // namespace
}  // namespace gantrel
