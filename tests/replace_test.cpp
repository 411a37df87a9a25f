// Replacing the output on real file systems (POSIX): full disks, no free inodes and read-only
// mounts on small tmpfs and ext4 file systems mounted in a private mount namespace (as root),
// attributes and hard links kept, long names, parallel runs, and runs killed at random moments.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mesh/name_hash.h"
#include "support/bytes.h"
#include "support/concurrent_runs.h"
#include "support/meshes.h"
#include "support/plain_open.h"
#include "support/printed.h"
#include "support/run_tool_posix.h"

namespace gantrel {
namespace {

namespace fs = std::filesystem;
using test::bytes;
using test::converted;
using test::distinct_mesh;
using test::distinct_wire;
using test::failed;
using test::names_in;
using test::nobody;
using test::outcome;
using test::read_file;
using test::run_gantrel;
using test::run_options;
using test::standard_output;
using test::write_file;

using test::old_content;

const std::uint32_t hash_m = name_hash("m");

// `content` in a file of two links, "linked" and "linked2" in `folder`: one a run writes in place.
void put_linked(const fs::path& folder, const bytes& content) {
    fs::remove(folder / "linked");
    fs::remove(folder / "linked2");
    write_file(folder / "linked", content);
    fs::create_hard_link(folder / "linked", folder / "linked2");
}

enum class kind { tmpfs, ext4 };

class FileSystems : public test::mount_folder {
protected:
    void TearDown() override {
        unmount();
        scratch_folder::TearDown();
    }

    // Mounts a fresh file system at folder/scene; false with a failure added when it cannot be.
    bool mount_fs(kind k, const std::string& options) {
        unmount();
        fs::create_directories(folder / "scene");
        if (k == kind::tmpfs) {
            if (mount("gantrel-test", (folder / "scene").c_str(), "tmpfs", 0, options.c_str()) ==
                0) {
                mounted = true;
            }
        } else {
            const fs::path image = folder / "ext4.img";
            fs::remove(image);
            const std::string command = "truncate -s 2M '" + image.string() +
                                        "' && mkfs.ext4 -q -F -m 0 '" + image.string() +
                                        "' && mount -o loop,user_xattr,acl '" + image.string() +
                                        "' '" + (folder / "scene").string() + "'";
            mounted = std::system(command.c_str()) == 0;
        }
        EXPECT_TRUE(mounted) << "mounting " << options;
        return mounted;
    }
    // Mounts the ext4 image again so that new files in it are encrypted (a key for tests only),
    // while those made before stay as they were; false where the kernel cannot encrypt.
    bool remount_encrypting() {
        unmount();
        const std::string image = "'" + (folder / "ext4.img").string() + "'";
        mounted = std::system(("tune2fs -O encrypt " + image + " >/dev/null 2>&1 && mount -o " +
                               "loop,user_xattr,acl,test_dummy_encryption " + image + " '" +
                               (folder / "scene").string() + "' 2>/dev/null")
                                  .c_str()) == 0;
        return mounted;
    }
    void unmount() {
        if (mounted) {
            umount2((folder / "scene").c_str(), MNT_DETACH);
            mounted = false;
        }
    }

    bool mounted = false;
};

// Nothing changes where the run cannot write: every file, its bytes and its mode stay.
TEST_F(FileSystems, FullDisksNoInodesAndReadOnlyMountsKeepTheTarget) {
    const std::uint32_t n = 2000;  // a wire file of 24016 bytes: several pages, many blocks
    const bytes mesh = distinct_mesh(n);
    struct row {
        const char* what;
        kind file_system;
        std::string options;
        std::function<void(const fs::path& mounted)> prepare;
        std::string output;  // relative to the mount
        bool unprivileged = false;
        bool read_only = false;  // mounted again read-only once prepared
    };
    const auto mesh_only = [&](const fs::path& m) { write_file(m / "m", mesh); };
    const auto mesh_and_old = [&](const fs::path& m) {
        mesh_only(m);
        write_file(m / "w", old_content);
    };
    const auto full = [](const std::function<void(const fs::path&)>& prepare) {
        return [prepare](const fs::path& m) {
            prepare(m);
            test::fill(m);
        };
    };
    const row rows[] = {
        {"no free inodes", kind::tmpfs, "size=1m,nr_inodes=3", mesh_and_old, "w"},
        {"no free inodes, input and output the same", kind::tmpfs, "size=1m,nr_inodes=2", mesh_only,
         "m"},
        {"full, input and output the same", kind::tmpfs, "size=64k", full(mesh_only), "m"},
        {"full, behind a dangling link", kind::tmpfs, "size=64k", full([&](const fs::path& m) {
             mesh_only(m);
             fs::create_symlink("new", m / "link");
         }),
         "link"},
        {"full, a folder closed to new files, the file writable", kind::tmpfs, "size=64k,mode=0755",
         full([&](const fs::path& m) {
             mesh_and_old(m);
             chown((m / "w").c_str(), nobody, nobody);
             chmod((m / "m").c_str(), 0644);
         }),
         "w", true},
        {"read-only mount", kind::tmpfs, "size=1m", mesh_and_old, "w", false, true},
        {"ext4: full, input and output the same", kind::ext4, "", full(mesh_only), "m"},
        {"ext4: full, a separate output", kind::ext4, "", full(mesh_and_old), "w"},
    };
    for (const row& r : rows) {
        if (!mount_fs(r.file_system, r.options)) {
            continue;
        }
        const fs::path m = folder / "scene";
        r.prepare(m);
        if (r.read_only) {
            ASSERT_EQ(mount(nullptr, m.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        }
        const std::vector<std::string> before = test::fingerprint(m);
        const outcome result =
            run_gantrel(m, {"m", "m", r.output}, {standard_output::captured, 0, 0, r.unprivileged});
        EXPECT_EQ(result.output, failed(n, r.read_only ? "open" : "write", r.output)) << r.what;
        EXPECT_EQ(test::fingerprint(m), before) << r.what;
    }
}

// A POSIX ACL: the owner rw, the user nobody rw, the group r, the mask rw, others nothing.
bytes acl_with_nobody() {
    return test::acl_value({{test::user_obj, 6, test::no_id},
                            {test::named_user, 6, nobody},
                            {test::group_obj, 4, test::no_id},
                            {test::acl_mask, 6, test::no_id},
                            {test::other, 0, test::no_id}});
}

// A replaced file keeps what a plain open writing in place keeps: owner, mode, ACL, extended
// attributes, inode flags and links, even where the folder gives new files something else.
TEST_F(FileSystems, ReplacedFilesKeepOwnerModeAclAttributesAndLinks) {
    const bytes acl = acl_with_nobody();
    struct row {
        const char* what;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool with_acl;
        bool with_attribute;
        bool second_link;
        bool unprivileged;
        bool in_place = false;            // so a program holding the old file sees the new bytes
        int flags = 0;                    // the file's inode flags
        bool folder_default_acl = false;  // which a new file in the folder would take
        kind on = kind::ext4;
        bool new_files_encrypted = false;  // once the file is made: the new one is encrypted
    };
    const row rows[] = {
        {"owned by another user", nobody, nobody, 0640, false, false, false, false},
        {"set-user-ID, owned by another user", nobody, nobody, 04755, false, false, false, false},
        {"private", 0, 0, 0600, false, false, false, false},
        {"an ACL", nobody, nobody, 0660, true, false, false, false},
        {"an extended attribute", nobody, nobody, 0644, false, true, false, false},
        {"two hard links", nobody, nobody, 0644, false, false, true, false, true},
        {"a group its user cannot give", nobody, 0, 0664, false, false, false, true, true},
        {"no ACL, in a folder with a default ACL", nobody, nobody, 0644, false, false, false, false,
         false, 0, true},
        {"an ACL, in a folder with a default ACL", nobody, nobody, 0660, true, false, false, false,
         false, 0, true},
        {"an ACL and attributes, in a folder with a default ACL", nobody, nobody, 0660, true, true,
         false, false, false, 0, true},
        {"an ACL and attributes, in a folder with a default ACL, on tmpfs", nobody, nobody, 0660,
         true, true, false, false, false, 0, true, kind::tmpfs},
        {"inode flags: no dump, no access times", nobody, nobody, 0644, false, false, false, false,
         false, FS_NODUMP_FL | FS_NOATIME_FL},
        {"inode flags of the runner's own file", nobody, nobody, 0644, false, false, false, true,
         false, FS_NODUMP_FL | FS_SYNC_FL},
        {"inode flags: secure deletion alone", nobody, nobody, 0644, false, false, false, false,
         false, FS_SECRM_FL},
        // Encryption is the folder's to give, not the file's to keep: unlike a plain open, the
        // run leaves the file encrypted (FS_ENCRYPT_FL, 2048).
        {"not encrypted, where new files are", nobody, nobody, 0644, false, false, false, false,
         false, 0, false, kind::ext4, true},
    };
    write_file(folder / "m", test::abc_mesh);
    for (const row& r : rows) {
        bool encrypting = true;
        int held = -1;  // the old file, as a program reading it holds it through the run
        const auto build = [&] {
            if (!mount_fs(r.on, "")) {
                return;
            }
            const fs::path w = folder / "scene/w";
            chmod(w.parent_path().c_str(), 0777);
            write_file(w, old_content);
            chown(w.c_str(), r.owner, r.group);
            if (r.with_attribute) {
                // Three, one of them empty, and before the ACL that a temporary may inherit.
                const bytes tag = {'m', 'e', 's', 'h'};
                setxattr(w.c_str(), "user.origin", tag.data(), tag.size(), 0);
                setxattr(w.c_str(), "user.a", tag.data(), 1, 0);
                setxattr(w.c_str(), "user.empty", tag.data(), 0, 0);
            }
            if (r.with_acl) {
                setxattr(w.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0);
            }
            chmod(w.c_str(), r.mode);
            if (r.second_link) {
                fs::create_hard_link(w, w.parent_path() / "other");
            }
            if (r.flags != 0) {
                EXPECT_TRUE(test::change_inode_flags(w, r.flags)) << r.what;
            }
            if (r.folder_default_acl) {
                setxattr(w.parent_path().c_str(), "system.posix_acl_default", acl.data(),
                         acl.size(), 0);
            }
            encrypting = !r.new_files_encrypted || remount_encrypting();
            close(held);
            held = open(w.c_str(), O_RDONLY | O_CLOEXEC);
        };
        const test::comparison c = test::compare_with_plain_open(
            folder, {"scene/w", r.unprivileged ? nobody : 0, std::nullopt, build});
        if (!encrypting) {
            std::printf("skipped \"%s\": this kernel cannot encrypt ext4\n", r.what);
            continue;
        }
        std::vector<std::string> expected = c.after_plain;
        for (std::string& line : expected) {
            if (r.new_files_encrypted && line.rfind("w ", 0) == 0) {
                line.replace(line.rfind(" flags 0"), std::string::npos, " flags 2048");
            }
        }
        // Replaced whole by a rename, the holder keeps the old bytes; written in place, it sees
        // the new ones.
        bytes seen(200);
        seen.resize(static_cast<std::size_t>(
            std::max<ssize_t>(0, pread(held, seen.data(), seen.size(), 0))));
        close(held);
        EXPECT_EQ(seen, r.in_place ? test::abc_wire : old_content) << r.what;
        EXPECT_TRUE(c.plain) << r.what;
        EXPECT_EQ(c.tool.output, c.expected_output) << r.what;
        EXPECT_EQ(c.after_tool, expected) << r.what;
    }
}

// Every system call a replacement makes, failed in turn with EIO (its first, second, ...
// occurrence until the run makes no more): the run reports the failure or a success, and the
// tree is the one built (old) or the one a plain open writing the file leaves (new): the file
// whole, with what it carried (owner, mode, ACL, an attribute, an inode flag), and nothing beside
// it. With a second link the file is written in place; so it is where the temporary could not be
// given what the file has, also where an owner or a mode is refused as FAT refuses them (EPERM)
// and the temporary shows the difference.
TEST_F(FileSystems, EveryFailingCallLeavesTheOldFileOrTheNewOneWhole) {
    GANTREL_NEEDS_STRACE();
    if (test::under_sanitizers) {
        GTEST_SKIP() << "under the sanitizers, the failed calls would be the runtime's own";
    }
    const bytes acl = acl_with_nobody();
    const std::vector<std::string> calls = {
        "openat",     "newfstatat", "fstat",        "statx",        "flistxattr",
        "fgetxattr",  "fsetxattr",  "fremovexattr", "fchown",       "fchmod",
        "ioctl",      "pwrite64",   "pread64",      "ftruncate",    "fsync",
        "fdatasync",  "linkat",     "renameat2",    "fcntl",        "flock",
        "faccessat2", "unlinkat",   "close",        "fchown:EPERM", "fchmod:EPERM"};
    write_file(folder / "m", test::abc_mesh);
    int injected_runs = 0;
    for (const bool second_link : {false, true}) {
        for (const std::string& failure : calls) {
            const std::string call = failure.substr(0, failure.find(':'));
            const std::string error =
                call == failure ? "EIO" : failure.substr(failure.find(':') + 1);
            const auto build = [&] {
                if (!mount_fs(kind::ext4, "")) {
                    return;
                }
                const fs::path w = folder / "scene/w";
                write_file(w, old_content);
                chown(w.c_str(), nobody, nobody);
                setxattr(w.c_str(), "user.origin", "mesh", 4, 0);
                setxattr(w.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0);
                // Set-group-ID where the mode is refused: the ACL alone gives the rest.
                chmod(w.c_str(), failure == "fchmod:EPERM" ? 02640 : 0640);
                if (second_link) {
                    fs::create_hard_link(w, w.parent_path() / "other");
                }
                EXPECT_TRUE(test::change_inode_flags(w, FS_NODUMP_FL));
            };
            const test::comparison c =
                test::compare_with_plain_open(folder, {"scene/w", 0, std::nullopt, build});
            ASSERT_EQ(c.tool.output, test::abc_converted) << failure;
            for (int occurrence = 1; occurrence <= 12; ++occurrence) {
                build();
                const test::traced_run run =
                    test::run_traced(folder, {"m", "abc", "scene/w"}, call,
                                     "-e inject=" + call + ":error=" + error +
                                         ":when=" + std::to_string(occurrence));
                if (!run.traced) {
                    GTEST_SKIP() << "strace cannot inject faults here";
                }
                if (run.trace.find("(INJECTED)") == std::string::npos) {
                    break;  // past the run's last such call
                }
                ++injected_runs;
                const std::string what = failure + " #" + std::to_string(occurrence) +
                                         (second_link ? ", two links" : "") + ": " + run.printed;
                const bool succeeded = run.printed == test::abc_converted;
                EXPECT_TRUE(succeeded ||
                            run.printed == test::abc_counts + test::could_not("write", "scene/w") ||
                            run.printed == test::abc_counts + test::could_not("open", "scene/w") ||
                            run.printed == test::could_not("open", "m"))
                    << what;
                EXPECT_EQ(test::fingerprint(folder / "scene"), succeeded ? c.after_plain : c.before)
                    << what << run.trace;
            }
        }
    }
    EXPECT_GT(injected_runs, 40) << "the runs made too few of the calls to fail";
}

class Replacing : public test::scratch_folder {};

TEST_F(Replacing, LongNamesAreStagedUnderShortTemporaries) {
    const std::uint32_t n = 3;
    write_file(folder / "m", distinct_mesh(n));
    for (std::size_t length = 240; length <= 255; ++length) {
        const std::string name(length, 'w');
        write_file(folder / name, old_content);
        // A file size limit below the new content: the write fails and the old file stays.
        outcome result = run_gantrel(folder, {"m", "m", name}, {standard_output::captured, 50});
        EXPECT_EQ(result.output, failed(n, "write", name)) << length;
        EXPECT_EQ(read_file(folder / name), old_content) << length;
        EXPECT_EQ(names_in(folder), (std::vector<std::string>{"m", name})) << length;
        result = run_gantrel(folder, {"m", "m", name});
        EXPECT_EQ(result.output, converted(n)) << length;
        EXPECT_EQ(read_file(folder / name), distinct_wire(n, hash_m)) << length;
        fs::remove(folder / name);
    }
}

TEST_F(Replacing, ParallelRunsOnOneTargetLeaveOneWholeFile) {
    for (const bool linked : {false, true}) {
        const test::batch_result t = test::parallel_runs(folder, "w", 50, linked);
        EXPECT_EQ(t.runs_failed, 0) << linked;
        EXPECT_EQ(t.replaced, 1) << "no one run's file, header and lines together; " << linked;
        EXPECT_TRUE(t.links_agree);
        EXPECT_EQ(t.leftovers, 0) << linked;
    }
}

TEST_F(Replacing, RunsKilledAtRandomMomentsLeaveTheOldFileOrTheNewOne) {
    std::vector<std::array<std::uint32_t, 2>> lines;
    write_file(folder / "m", test::largest_mesh(lines));
    const bytes new_content = test::wire_file(hash_m, 0, lines);
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGKILL}) {
        const test::batch_result t =
            test::killed_runs(folder, "m", "w", old_content, new_content, signal_number, 100, 6000);
        EXPECT_EQ(t.torn, 0) << strsignal(signal_number);
        // Held signals leave nothing. SIGKILL cannot be held: an unnamed temporary leaves
        // nothing either, except in the instant between linking it under a name and renaming it
        // over the old file, which Linux cannot do in one step.
        EXPECT_LE(t.leftovers, signal_number == SIGKILL ? 8 : 0) << strsignal(signal_number);
        std::printf("%s: %d runs kept the old file, %d replaced it, %d leftovers\n",
                    strsignal(signal_number), t.old_kept, t.replaced, t.leftovers);
    }
}

// Where a row of the failing calls puts its target, beside the input "m".
enum class target {
    fresh,         // "w", new
    existing,      // "w"
    linked,        // "linked" with a second link, "linked2": written in place
    input,         // "m" itself
    link,          // "link", a symbolic link to the existing "w"
    fifo,          // "fifo", read to its end by another process
    other_folder,  // "d/w", in a folder other than the current one
    other_fresh,   // "d/w", new
    // "d/w" in an append-only folder, which takes new names but never lets one go: an existing
    // file is written in place, a new one linked straight from an unnamed temporary, and where
    // only named temporaries can be made, which could never be renamed or removed, nothing is
    // begun.
    append_only,
    append_only_fresh,
};

// One or more calls (strace's -e inject=...) failed, cut short or interrupted, and what the run
// must come to: "wrote", or the step it reports as failed, "open" or "write".
struct fault {
    const char* what;
    target on;
    std::string inject;  // space-separated; {n} is the number of the first call showing `first`
    const char* outcome;
    int options = 0;         // of those below
    std::size_t zeroed = 0;  // bytes a cut-short call claimed without moving them: zero after
    const char* first = "";
    std::size_t old_size = 100;  // of the old file; the new one is 24016 bytes
};
constexpr int named_only = 1;   // without /proc/self/fd: only named temporaries can be made
constexpr int target_only = 2;  // only the calls on the target's path (strace -P) fail

// The injections of a row's `inject`, one for each strace -e inject=.
std::vector<std::string> injections_of(const std::string& inject) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < inject.size();) {
        const std::size_t end = std::min(inject.find(' ', at), inject.size());
        out.push_back(inject.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Whether `trace` shows one of `calls` (a comma-separated list) failed by strace.
bool injected(const std::string& trace, const std::string& calls) {
    for (std::size_t at = trace.find("(INJECTED)"); at != std::string::npos;
         at = trace.find("(INJECTED)", at + 1)) {
        const std::size_t start = trace.rfind('\n', at) + 1;  // npos + 1 is 0
        const std::string line = trace.substr(start, at - start);
        for (std::size_t from = 0, comma = 0; comma != std::string::npos; from = comma + 1) {
            comma = calls.find(',', from);
            if (line.find(" " + calls.substr(from, comma - from) + "(") != std::string::npos)
                return true;
        }
    }
    return false;
}

// Every failure below leaves the target whole, old or new, and nothing beside it; where the run
// can go on (an interrupted call, one cut short, a name taken, no random source) it writes. The
// new content ends neither its header nor its records on a zero byte, so a byte left unwritten
// shows.
TEST_F(Replacing, FailingCallsLeaveTheOldFileOrTheNewOneWhole) {
    GANTREL_NEEDS_STRACE();
    const std::uint32_t n = 2000;
    test::triangle_list triangles = test::distinct_sides(n);
    std::vector<std::array<std::uint32_t, 2>> lines = test::distinct_side_lines(n);
    for (test::tri& t : triangles)
        for (std::uint32_t& v : t)
            ++v;
    for (std::array<std::uint32_t, 2>& l : lines)
        for (std::uint32_t& v : l)
            ++v;
    const bytes mesh = test::mesh_file(0, 0xABCD, 3 * n, triangles);
    const bytes wire = test::wire_file(hash_m, 0xABCD, lines);
    const std::string full = "pwrite64:error=ENOSPC:when=2";  // the records, after the header
    const std::string write_fails = " pwrite64:error=EIO:when=1";
    const std::string lock = "fcntl:error=ENOLCK flock:error=EINTR:when=1";
    using t = target;
    const fault rows[] = {
        {"nothing fails", t::fresh, "", "wrote"},
        {"nothing fails, in place", t::linked, "", "wrote"},
        {"a full disk", t::fresh, full, "write"},
        {"a full disk, in place", t::linked, full, "write"},
        {"a full disk, in place, the old file longer", t::linked, full, "write", 0, 0, "", 30000},
        {"a failed flush", t::existing, "fsync:error=EIO", "write"},
        {"a failed flush, input and output the same", t::input, "fsync:error=EIO", "write"},
        {"a failed flush, in place", t::linked, "fsync:error=EIO", "write"},
        {"the write to the temporary interrupted", t::fresh, "pwrite64:error=EINTR:when=1",
         "wrote"},
        {"... its second", t::fresh, "pwrite64:error=EINTR:when=2", "wrote"},
        {"a write in place interrupted", t::linked, "pwrite64:error=EINTR:when=1", "wrote"},
        {"... its second", t::linked, "pwrite64:error=EINTR:when=2", "wrote"},
        {"the read of the bytes kept interrupted", t::linked, "pread64:error=EINTR:when=1", "wrote",
         target_only},
        {"a write to a FIFO interrupted", t::fifo, "write:error=EINTR:when=1", "wrote",
         target_only},
        {"... its second", t::fifo, "write:error=EINTR:when=2", "wrote", target_only},
        {"the wait for the lock interrupted", t::linked, "fcntl:error=EINTR:when=1", "wrote",
         target_only},
        {"the wait for the fallback lock interrupted", t::linked, lock, "wrote", target_only},
        {"the header's first byte written", t::fresh, "pwrite64:retval=1:when=1", "wrote", 0, 1},
        {"all the header but its last byte written", t::fresh, "pwrite64:retval=15:when=1", "wrote",
         0, 15},
        {"the old file's first byte read", t::linked, "pread64:retval=1:when=1" + write_fails,
         "write", target_only, 1},
        {"all the old file but its last byte read", t::linked,
         "pread64:retval=99:when=1" + write_fails, "write", target_only, 99},
        {"the old bytes unreadable", t::linked, "pread64:error=EIO", "write", target_only},
        {"the link's body unreadable", t::link, "readlinkat:error=EIO", "open"},
        {"no random source", t::existing, "getrandom:error=ENOSYS", "wrote"},
        {"no random source, named temporaries", t::fresh, "getrandom:error=ENOSYS", "wrote",
         named_only},
        {"the first fresh name taken", t::existing, "linkat:error=EEXIST:when=1", "wrote"},
        {"every fresh name taken", t::existing, "linkat:error=EEXIST", "write"},
        {"too many links", t::existing, "linkat:error=EMLINK", "write"},
        {"the link failing", t::existing, "linkat:error=EIO", "write"},
        {"the first name taken", t::fresh, "openat:error=EEXIST:when={n}", "wrote", named_only, 0,
         "O_EXCL"},
        {"every name taken", t::fresh, "openat:error=EEXIST:when={n}+", "write", named_only, 0,
         "O_EXCL"},
        {"a failed rename", t::fresh, "rename,renameat,renameat2:error=EIO", "write", named_only},
        {"a failed write to a named temporary elsewhere", t::other_folder, "pwrite64:error=EIO",
         "write", named_only},
        {"... onto a new file", t::other_fresh, "pwrite64:error=EIO", "write", named_only},
        {"an append-only folder", t::append_only, "", "wrote"},
        {"... a new file", t::append_only_fresh, "", "wrote"},
        {"... named temporaries only", t::append_only, "", "wrote", named_only},
        {"... a new file, named temporaries only", t::append_only_fresh, "", "open", named_only},
        // A full disk is no refusal: the run does not take it for a folder that keeps names.
        {"... the unnamed temporary failing for want of space", t::append_only_fresh,
         "openat:error=ENOSPC:when={n}", "write", 0, 0, "O_TMPFILE"},
        // The name taken between the look and the link: a fresh name could never be let go.
        {"... its name taken before the link", t::append_only_fresh, "linkat:error=EEXIST:when=1",
         "write"},
    };
    const std::string no_proc = " -e inject=access,faccessat,faccessat2:error=ENOENT";
    const fs::path got = folder.string() + ".got";
    for (const fault& r : rows) {
        std::string calls = (r.options & named_only) != 0 ? "access,faccessat,faccessat2" : "";
        for (const std::string& injection : injections_of(r.inject))
            calls += (calls.empty() ? "" : ",") + injection.substr(0, injection.find(':'));
        if (calls.empty())
            calls = "none";
        test::remove_tree(folder);
        fs::create_directories(folder);
        write_file(folder / "m", mesh);
        bytes old(r.old_size);
        std::iota(old.begin(), old.end(), 1);
        std::string output = "w";
        pid_t reader = -1;
        switch (r.on) {
            case t::fresh:
                break;
            case t::linked:
                put_linked(folder, old);
                output = "linked";
                break;
            case t::input:
                output = "m";
                old = mesh;
                break;
            case t::link:
                fs::create_symlink("w", folder / "link");
                output = "link";
                [[fallthrough]];
            case t::existing:
                write_file(folder / "w", old);
                break;
            case t::fifo:
                ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
                reader = test::start_copy(folder / "fifo", got);
                output = "fifo";
                break;
            case t::other_folder:
            case t::other_fresh:
            case t::append_only:
            case t::append_only_fresh:
                fs::create_directories(folder / "d");
                if (r.on == t::other_folder || r.on == t::append_only)
                    write_file(folder / "d/w", old);
                output = "d/w";
                break;
        }
        const bool fresh =
            r.on == t::fresh || r.on == t::other_fresh || r.on == t::append_only_fresh;
        const bool append_only = r.on == t::append_only || r.on == t::append_only_fresh;
        if (append_only && !test::change_inode_flags(folder / "d", FS_APPEND_FL)) {
            std::printf("skipped \"%s\": no append-only folders here (they need root)\n", r.what);
            continue;
        }
        const std::vector<std::string> before = test::tree_names(folder);
        std::string options = (r.options & named_only) != 0 ? no_proc : "";
        if ((r.options & target_only) != 0)
            options += " -P '" + (folder / output).string() + "'";
        std::string inject = r.inject;
        if (inject.find("{n}") != std::string::npos) {
            const std::string call = inject.substr(0, inject.find(':'));
            const int number =
                test::call_number(folder, {"m", "m", output}, calls, options, call, r.first);
            ASSERT_GT(number, 0) << r.what << ": no " << call << " shows " << r.first;
            ASSERT_TRUE(fresh) << r.what << ": the probe writes the target";
            test::change_inode_flags(folder / "d", 0, FS_APPEND_FL);
            fs::remove(folder / output);
            if (append_only)
                test::change_inode_flags(folder / "d", FS_APPEND_FL);
            inject.replace(inject.find("{n}"), 3, std::to_string(number));
        }
        for (const std::string& injection : injections_of(inject))
            options += " -e inject=" + injection;
        const test::traced_run run = test::run_traced(folder, {"m", "m", output}, calls, options);
        if (reader > 0)
            test::wait_with_deadline(reader, 5000);
        if (!run.traced)
            GTEST_SKIP() << "strace cannot trace here";
        const std::string what = std::string(r.what) + "\n" + run.trace;
        for (const std::string& injection : injections_of(r.inject)) {
            const std::string call = injection.substr(0, injection.find(':'));
            EXPECT_TRUE(injected(run.trace, call)) << call << " was never failed: " << what;
        }
        const bool wrote = std::string(r.outcome) == "wrote";
        EXPECT_EQ(run.printed, wrote ? converted(n) : failed(n, r.outcome, output)) << what;
        bytes expected = wrote ? wire : old;
        std::fill(expected.begin(), expected.begin() + static_cast<long>(r.zeroed), 0);
        if (r.on == t::fifo) {
            EXPECT_EQ(read_file(got), wire) << what;
        } else if (wrote || !fresh) {
            EXPECT_EQ(read_file(folder / output), expected) << what;
        }
        if (r.on == t::linked) {
            EXPECT_EQ(read_file(folder / "linked2"), expected) << what;
        }
        if (r.on == t::link) {
            EXPECT_TRUE(fs::is_symlink(folder / "link")) << what;
        }
        std::vector<std::string> after = before;
        if (fresh && wrote) {
            after.push_back(output);
            std::sort(after.begin(), after.end());
        }
        EXPECT_EQ(test::tree_names(folder), after) << what;
    }
    test::remove_tree(folder / "d");
    fs::remove(got);
}

// The walk to the output holds one folder at a time: 500 folders deep, with room for 32
// descriptors, the run still writes.
TEST_F(Replacing, ADeepPathNeedsFewDescriptors) {
    if (std::system("command -v prlimit >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "prlimit is not installed";
    }
    write_file(folder / "m", distinct_mesh(3));
    std::string deep;
    for (int i = 0; i < 500; ++i) {
        deep += "d/";
    }
    fs::create_directories(folder / deep);
    const char* binary = std::getenv("GANTREL_BINARY");
    ASSERT_NE(binary, nullptr) << "GANTREL_BINARY names the gantrel to run";
    const std::string command = "cd '" + folder.string() + "' && prlimit --nofile=32 '" + binary +
                                "' m m " + deep + "w > ../deep.printed";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const bytes printed = read_file(folder.parent_path() / "deep.printed");
    fs::remove(folder.parent_path() / "deep.printed");
    EXPECT_EQ(std::string(printed.begin(), printed.end()), converted(3));
    EXPECT_EQ(read_file(folder / deep / "w"), distinct_wire(3, hash_m));
}

// Whether /proc/locks shows a request waiting for a lock on the inode `inode`.
bool lock_awaited(ino_t inode) {
    std::ifstream locks("/proc/locks");
    const std::string on_inode = ":" + std::to_string(inode) + " ";
    for (std::string line; std::getline(locks, line);) {
        if (line.find("->") != std::string::npos && line.find(on_inode) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST_F(Replacing, AnInPlaceWriteWaitsWhileAnotherProcessLocksTheFile) {
    // Even a read lock held elsewhere keeps it waiting: it writes under a lock of its own. It is
    // started without descriptors 0 to 2, and holds /dev/null on each while it waits, so that no
    // file it opens takes the place of one.
    write_file(folder / "m", distinct_mesh(3));
    put_linked(folder, old_content);
    const int held = open((folder / "linked").c_str(), O_RDONLY | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_RDLCK;
    struct stat info {};
    ASSERT_EQ(fcntl(held, F_OFD_SETLK, &lock), 0);
    ASSERT_EQ(fstat(held, &info), 0);
    const pid_t child = test::start_gantrel(
        folder, {"m", "m", "linked"}, {standard_output::closed, 0, 0, false, true, true}, nullptr);
    bool waiting = false;
    for (int waited_ms = 0; !waiting && waited_ms < 10000; waited_ms += 10) {
        usleep(10 * 1000);
        waiting = lock_awaited(info.st_ino);
    }
    EXPECT_TRUE(waiting) << "the write did not wait for the lock";
    for (const char* fd : {"0", "1", "2"}) {
        std::error_code ec;
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(child) + "/fd/" + fd, ec), "/dev/null")
            << "descriptor " << fd;
    }
    EXPECT_EQ(read_file(folder / "linked"), old_content);
    close(held);
    EXPECT_TRUE(test::ends_within(child, 10000));
    EXPECT_EQ(read_file(folder / "linked"), distinct_wire(3, hash_m));
}

// A run started without standard input where /dev/null cannot be opened (covered here, in this
// test's mount namespace, by a file mounted read-only) has descriptor 0 free: the walk
// starts from it, and the folder after next, or the target, is opened as descriptor 0. Each is
// used like any other; the target is opened for reading too, so that a write in place that fails
// (past a size limit of 20 bytes) brings the old bytes back.
TEST_F(FileSystems, DescriptorZeroIsADescriptorLikeAnyOther) {
    write_file(folder / "m", distinct_mesh(3));
    chmod((folder / "m").c_str(), 0644);
    struct row {
        const char* folder;  // of the file with two links, written in place
        rlim_t size_limit;
    };
    for (const row& r : {row{"d", 0}, row{"d", 20}, row{"d/e", 0}}) {
        const fs::path at = folder / r.folder;
        fs::create_directories(at);
        put_linked(at, old_content);
        for (const fs::path& owned : {folder / "d", at, at / "linked", at / "linked2"}) {
            ASSERT_EQ(chown(owned.c_str(), test::nobody, test::nobody), 0);
        }
        const std::string target = std::string(r.folder) + "/linked";
        ASSERT_TRUE(test::cover_dev_null(folder / "no-null")) << std::strerror(errno);
        const outcome result = run_gantrel(
            folder, {"m", "m", target}, {standard_output::captured, r.size_limit, 0, true, true});
        test::uncover_dev_null();
        if (r.size_limit == 0) {
            EXPECT_EQ(result.output, converted(3)) << target;
            EXPECT_EQ(read_file(at / "linked"), distinct_wire(3, hash_m)) << target;
        } else {
            EXPECT_EQ(result.output, failed(3, "write", target));
            EXPECT_EQ(read_file(at / "linked"), old_content);
        }
    }
}

// A container's writable layer with less room than a file of the image below it: a plain
// create-or-truncate open copies nothing up before it cuts the file, so it writes; and so must the
// run, replacing the file without copying it up first.
TEST_F(FileSystems, AnOverlaysLowerFileIsReplacedWithoutCopyingItUp) {
    const fs::path lower = folder / "lower";
    const fs::path upper = folder / "upper";
    const fs::path merged = folder / "merged";
    for (const fs::path& made : {lower, upper, merged})
        fs::create_directories(made);
    write_file(lower / "m", distinct_mesh(3));
    for (const char* name : {"big", "plain"})
        write_file(lower / name, bytes(std::size_t{2} << 20, 0x5A));
    ASSERT_EQ(mount("gantrel-upper", upper.c_str(), "tmpfs", 0, "size=512k"), 0);
    fs::create_directories(upper / "u");
    fs::create_directories(upper / "w");
    const std::string layers = "lowerdir=" + lower.string() +
                               ",upperdir=" + (upper / "u").string() +
                               ",workdir=" + (upper / "w").string();
    const bool overlaid = mount("overlay", merged.c_str(), "overlay", 0, layers.c_str()) == 0;
    const int plain =
        overlaid ? open((merged / "plain").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666) : -1;
    const int plain_error = errno;
    const outcome result = run_gantrel(merged, {"m", "m", "big"});
    const bytes written = read_file(merged / "big");
    if (plain >= 0) {
        close(plain);
    }
    umount2(merged.c_str(), MNT_DETACH);
    umount2(upper.c_str(), MNT_DETACH);
    if (!overlaid) {
        GTEST_SKIP() << "no overlay can be mounted here";
    }
    if (plain < 0) {
        GTEST_SKIP() << "a plain open is refused here too: " << std::strerror(plain_error);
    }
    EXPECT_EQ(result.output, converted(3));
    EXPECT_EQ(written, distinct_wire(3, hash_m));
}

TEST_F(FileSystems, AFileMountedOverTheTargetIsWrittenThroughAsAPlainOpenWould) {
    // Containers share single files by binding them over a name: no rename can replace a mount
    // point (EBUSY), but a plain open writes through it, into the file bound there, leaving the
    // covered one as it was, and so does the run, with no temporary left.
    const std::uint32_t n = 3;
    write_file(folder / "m", distinct_mesh(n));
    for (const std::size_t over_size : {std::size_t{4}, std::size_t{400}}) {
        write_file(folder / "w", old_content);
        write_file(folder / "over", bytes(over_size, 0x33));
        ASSERT_EQ(
            mount((folder / "over").c_str(), (folder / "w").c_str(), nullptr, MS_BIND, nullptr), 0);
        const outcome result = run_gantrel(folder, {"m", "m", "w"});
        umount2((folder / "w").c_str(), MNT_DETACH);
        EXPECT_EQ(result.output, converted(n)) << over_size;
        EXPECT_EQ(read_file(folder / "over"), distinct_wire(n, hash_m)) << over_size;
        EXPECT_EQ(read_file(folder / "w"), old_content) << over_size;
        EXPECT_EQ(names_in(folder), (std::vector<std::string>{"m", "over", "w"})) << over_size;
    }
}

// Each message is one write however long, so that runs sharing an output never interleave within
// a line: here one of more than 4096 bytes, longer than an output stream's buffer.
TEST_F(Replacing, EveryMessageIsOneWrite) {
    GANTREL_NEEDS_STRACE();
    write_file(folder / "m", distinct_mesh(3));
    const std::string output = "no/" + std::string(4090, 'x');
    const test::traced_run run = test::run_traced(folder, {"m", "m", output}, "write", "-s 0");
    EXPECT_EQ(run.printed, failed(3, "open", output));
    std::vector<std::size_t> lines;
    for (std::size_t at = 0, end = 0; (end = run.printed.find('\n', at)) != std::string::npos;
         at = end + 1) {
        lines.push_back(end + 1 - at);
    }
    std::vector<std::size_t> writes;
    for (std::size_t at = 0; (at = run.trace.find("write(1, ", at)) != std::string::npos; ++at) {
        const std::string call = run.trace.substr(at, run.trace.find('\n', at) - at);
        writes.push_back(std::stoul(call.substr(call.rfind("= ") + 2)));
    }
    EXPECT_EQ(writes, lines) << run.trace;
}

TEST_F(Replacing, ASmallStackIsEnough) {
    const std::uint32_t n = 10000;
    write_file(folder / "m", distinct_mesh(n));
    const outcome result =
        run_gantrel(folder, {"m", "m", "w"}, {standard_output::captured, 0, 64 * 1024});
    EXPECT_TRUE(WIFEXITED(result.status)) << "killed by signal " << WTERMSIG(result.status);
    EXPECT_EQ(result.output, converted(n));
    EXPECT_EQ(read_file(folder / "w"), distinct_wire(n, hash_m));
}

// Runs under strace hold the run at the one call that matters; these fixtures' files sit in the
// test's folder, the traces beside it.
class Held : public Replacing {
protected:
    void SetUp() override {
        Replacing::SetUp();
        if (!test::have_strace()) {
            GTEST_SKIP() << "strace is not installed";
        }
        trace = folder.parent_path() / (folder.filename().string() + ".trace");
        printed = folder.parent_path() / (folder.filename().string() + ".printed");
    }
    void TearDown() override {
        fs::remove(trace);
        fs::remove(printed);
        Replacing::TearDown();
    }
    std::string printed_text() const {
        const bytes text = read_file(printed);
        return std::string(text.begin(), text.end());
    }
    std::string trace_text() const {
        const bytes text = read_file(trace);
        return std::string(text.begin(), text.end());
    }
    fs::path trace;
    fs::path printed;
};

TEST_F(Held, InPlaceWritersTakeTurnsAndMeasureTheFileOnlyOnTheirTurn) {
    // Two links keep the file in place. The first run is held at its write with the file locked;
    // the second, of a shorter content than the first's but longer than the old, waits for the
    // lock and must measure the file after the first run's write, so that it cuts it to its own.
    write_file(folder / "big", distinct_mesh(300));
    write_file(folder / "small", distinct_mesh(3));
    write_file(folder / "w", bytes(10, 0x5A));
    fs::create_hard_link(folder / "w", folder / "w2");
    const pid_t first =
        test::start_traced(folder, {"big", "m", "w"}, "pwrite64",
                           "-e inject=pwrite64:delay_enter=500000:when=1", trace, printed);
    ASSERT_GT(test::traced_process_at(trace, "pwrite64(", 5000), 0) << "the first run never wrote";
    const outcome second = run_gantrel(folder, {"small", "m", "w"});
    test::traced_status(first, 10000);
    EXPECT_EQ(printed_text(), converted(300));
    EXPECT_EQ(second.output, converted(3));
    EXPECT_EQ(read_file(folder / "w"), distinct_wire(3, hash_m)) << "the second run went first";
    EXPECT_EQ(read_file(folder / "w2"), distinct_wire(3, hash_m));
}

TEST_F(Held, HeldSignalsActOnceTheRenameIsDone) {
    // A signal sent while the replacement's flush is held waits for the rename, then ends the
    // run as it would have: the new content is whole, no temporary is left, and the run dies of
    // that signal before its success line.
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        write_file(folder / "m", distinct_mesh(3));
        write_file(folder / "w", old_content);
        const pid_t run = test::start_traced(folder, {"m", "m", "w"}, "fsync",
                                             "-e inject=fsync:delay_enter=300000", trace, printed);
        const pid_t tool = test::traced_process_at(trace, "fsync(", 5000);
        ASSERT_GT(tool, 0) << strsignal(signal_number) << ": the run never flushed";
        kill(tool, signal_number);
        const int status = test::traced_status(run, 10000);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
            << strsignal(signal_number) << ": status " << status;
        EXPECT_EQ(read_file(folder / "w"), distinct_wire(3, hash_m)) << strsignal(signal_number);
        EXPECT_EQ(printed_text(), test::counts(0, 9)) << strsignal(signal_number);
        EXPECT_EQ(names_in(folder), (std::vector<std::string>{"m", "w"}))
            << strsignal(signal_number);
        fs::remove(trace);
    }
}

TEST_F(Held, AFolderThatVanishesDuringTheRunIsNotWrittenAgain) {
    // The target's folder is removed, and another made under its name, while the run is held at
    // the creation of its temporary: the run refuses, and writes nowhere.
    struct row {
        const char* what;
        std::string creation;  // what the temporary's creation shows in the trace
        std::string calls;
        std::string options;
    };
    const row rows[] = {
        {"an unnamed temporary", "O_TMPFILE", "openat", ""},
        {"a named temporary", "O_EXCL", "openat,access,faccessat,faccessat2",
         "-e inject=access,faccessat,faccessat2:error=ENOENT"},  // no /proc/self/fd
    };
    write_file(folder / "m", distinct_mesh(3));
    for (const row& r : rows) {
        fs::create_directories(folder / "d");
        const int creation =
            test::call_number(folder, {"m", "m", "d/w"}, r.calls, r.options, "openat", r.creation);
        ASSERT_GT(creation, 0) << r.what << ": not made here";
        fs::remove(folder / "d/w");
        const pid_t run = test::start_traced(
            folder, {"m", "m", "d/w"}, r.calls,
            r.options + " -e inject=openat:delay_enter=400000:when=" + std::to_string(creation),
            trace, printed);
        ASSERT_GT(test::traced_process_at(trace, r.creation, 5000), 0) << r.what;
        fs::remove(folder / "d");
        fs::create_directories(folder / "d");
        test::traced_status(run, 10000);
        EXPECT_EQ(printed_text(), failed(3, "open", "d/w")) << r.what;
        EXPECT_EQ(names_in(folder / "d"), std::vector<std::string>{}) << r.what;
        EXPECT_EQ(names_in(folder), (std::vector<std::string>{"d", "m"})) << r.what;
        fs::remove_all(folder / "d");
        fs::remove(trace);
    }
}

TEST_F(Held, ANamedTemporaryIsPrivateUntilItTakesTheFilesPlace) {
    // Without /proc, over a file only its owner may read: held just after its creation, the
    // temporary shows no one else its bytes.
    const std::string no_proc = "-e inject=access,faccessat,faccessat2:error=ENOENT";
    const std::string calls = "openat,access,faccessat,faccessat2";
    write_file(folder / "m", distinct_mesh(3));
    fs::create_directories(folder / "d");
    write_file(folder / "d/w", old_content);
    fs::permissions(folder / "d/w", fs::perms::owner_read | fs::perms::owner_write);
    const int creation =
        test::call_number(folder, {"m", "m", "d/w"}, calls, no_proc, "openat", "O_EXCL");
    ASSERT_GT(creation, 0) << "no named temporary was made";
    write_file(folder / "d/w", old_content);
    const pid_t run = test::start_traced(
        folder, {"m", "m", "d/w"}, calls,
        no_proc + " -e inject=openat:delay_exit=400000:when=" + std::to_string(creation), trace,
        printed);
    struct stat temporary {};
    bool seen = false;
    for (int waited_ms = 0; waited_ms < 5000 && !seen; ++waited_ms) {
        for (const std::string& name : names_in(folder / "d")) {
            seen = seen || (name != "w" && stat((folder / "d" / name).c_str(), &temporary) == 0);
        }
        usleep(1000);
    }
    test::traced_status(run, 10000);
    ASSERT_TRUE(seen) << "the temporary never showed";
    EXPECT_EQ(temporary.st_mode & 077, 0u) << "others may read the temporary";
    EXPECT_EQ(printed_text(), converted(3));
}

TEST_F(Replacing, APlainFileIsOpenedWithoutWaitingForALease) {
    // Another program's lease: an open for writing that waited would wait for the lease's
    // holder; the run refuses at once instead.
    write_file(folder / "m", distinct_mesh(3));
    write_file(folder / "w", old_content);
    const int fd = open((folder / "w").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto previous = signal(SIGIO, SIG_IGN);  // the holder is told of the open this way
    if (fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
        signal(SIGIO, previous);
        close(fd);
        GTEST_SKIP() << "no lease can be taken here: " << std::strerror(errno);
    }
    int output_fd = -1;
    const pid_t child = test::start_gantrel(folder, {"m", "m", "w"},
                                            {standard_output::captured, 0, 0, false}, &output_fd);
    const bool ended = test::ends_within(child, 5000);
    fcntl(fd, F_SETLEASE, F_UNLCK);
    close(fd);
    signal(SIGIO, previous);
    char buffer[512] = {};
    const ssize_t got = read(output_fd, buffer, sizeof buffer - 1);
    close(output_fd);
    EXPECT_TRUE(ended) << "the run waited for the lease";
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0),
              failed(3, "open", "w"));
    EXPECT_EQ(read_file(folder / "w"), old_content);
}

TEST_F(Replacing, AWriteOnlyFileWrittenInPlaceReportsAFailedWrite) {
    // Its old bytes cannot be read, so they cannot be restored: the one case where a failed
    // write leaves the file changed, and it says so.
    if (geteuid() != 0) {
        GTEST_SKIP() << "a file its runner may write but not read needs a second user";
    }
    write_file(folder / "m", distinct_mesh(300));
    fs::create_directories(folder / "closed");
    write_file(folder / "closed/w", old_content);
    chmod((folder / "closed/w").c_str(), 0622);  // the runner, nobody, may write it, not read it
    chmod((folder / "closed").c_str(), 0755);
    const outcome result =
        run_gantrel(folder, {"m", "m", "closed/w"}, {standard_output::captured, 1024, 0, true});
    EXPECT_EQ(result.output, failed(300, "write", "closed/w"));
    EXPECT_EQ(names_in(folder / "closed"), std::vector<std::string>{"w"});
    const outcome whole =
        run_gantrel(folder, {"m", "m", "closed/w"}, {standard_output::captured, 0, 0, true});
    EXPECT_EQ(whole.output, converted(300));
    EXPECT_EQ(read_file(folder / "closed/w"), distinct_wire(300, hash_m));
}

}  // namespace
}  // namespace gantrel
