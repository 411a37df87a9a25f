#pragma once

// The plain open oracle (POSIX): in a tree built twice the same way, a plain
// open(O_WRONLY | O_CREAT | O_TRUNC, 0666) and write of the wire by the runner, and a run of the
// tool by the same runner, under the same settings of the host's rules for sticky folders (which
// only root may change). The two trees afterwards must be the same, and the tool's words must say
// what the plain open got.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/host_settings.h"
#include "support/meshes.h"
#include "support/printed.h"
#include "support/run_tool_posix.h"

namespace gantrel::test {

// A POSIX ACL as the kernel stores it in system.posix_acl_access or _default: version 2, then
// (tag, permissions, id) entries in order, little-endian whatever the host.
constexpr std::uint32_t no_id = 0xFFFFFFFFu;
enum : std::uint32_t { user_obj = 1, named_user = 2, group_obj = 4, acl_mask = 0x10, other = 0x20 };
inline bytes acl_value(const std::vector<std::array<std::uint32_t, 3>>& entries) {
    bytes value;
    put_u16(value, 2);
    put_u16(value, 0);
    for (const auto& entry : entries) {
        put_u16(value, entry[0]);
        put_u16(value, entry[1]);
        put_u16(value, entry[2] & 0xFFFF);
        put_u16(value, entry[2] >> 16);
    }
    return value;
}

inline std::string hex_of(const char* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

// One line per entry under `top`, sorted: everything a plain open could change (names, types,
// owners, modes, ACLs and other extended attributes, inode flags, contents, link targets, link
// counts), and nothing it could not (inode numbers, times).
inline std::vector<std::string> fingerprint(const fs::path& top) {
    std::vector<std::string> out;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(top, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::path& path = it->path();
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0) {
            continue;
        }
        std::string line = path.lexically_relative(top).string() + " " +
                           std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid) + " " +
                           std::to_string(info.st_mode & 07777);
        line += S_ISDIR(info.st_mode) ? " dir" : " links " + std::to_string(info.st_nlink);
        if (S_ISREG(info.st_mode)) {
            const bytes content = read_file(path);
            line +=
                " file " + hex_of(reinterpret_cast<const char*>(content.data()), content.size());
        } else if (S_ISLNK(info.st_mode)) {
            line += " link -> " + fs::read_symlink(path, error).string();
        } else if (S_ISFIFO(info.st_mode)) {
            line += " fifo";
        } else if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) {
            line += " device " + std::to_string(major(info.st_rdev)) + "," +
                    std::to_string(minor(info.st_rdev));
        }
        if (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) {
            line += " flags " + std::to_string(inode_flags(path) & ~FS_EXTENT_FL);
        }
        char names[4096];
        const ssize_t size = llistxattr(path.c_str(), names, sizeof names);
        std::vector<std::string> attributes;
        for (ssize_t at = 0; at < size;) {
            const std::string name(names + at);
            at += static_cast<ssize_t>(name.size()) + 1;
            char value[4096];
            const ssize_t got = lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
            attributes.push_back(name + "=" +
                                 hex_of(value, got > 0 ? static_cast<std::size_t>(got) : 0));
        }
        std::sort(attributes.begin(), attributes.end());
        for (const std::string& attribute : attributes) {
            line += " " + attribute;
        }
        out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A reader held open on every FIFO under `top` for as long as it lives, so that an open for
// writing finds one, as it would where a program reads the FIFO.
struct fifo_readers {
    std::vector<int> fds;
    explicit fifo_readers(const fs::path& top) {
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(top, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_fifo(error)) {
                fds.push_back(open(it->path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            }
        }
    }
    ~fifo_readers() {
        for (const int fd : fds) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    fifo_readers(const fifo_readers&) = delete;
    fifo_readers& operator=(const fifo_readers&) = delete;
};

// A case for the oracle: `build` makes the tree under the test folder's "scene" afresh.
struct plain_open_case {
    std::string output;  // as given to both, relative to the test's folder or absolute
    uid_t runner;        // nobody, or the test's own user
    std::optional<host_settings> host;  // as they are, where not given
    std::function<void()> build;
};

// What each did, for the caller to compare.
struct comparison {
    bool plain;  // the plain open opened and wrote
    outcome tool;
    std::vector<std::string> before;  // the tree as built
    std::vector<std::string> after_plain;
    std::vector<std::string> after_tool;
    std::string expected_output;  // what the tool must print, given what the plain open got
};

// Runs `c` both ways in `folder`, converting abc_mesh, which must be there as "m".
inline comparison compare_with_plain_open(const fs::path& folder, const plain_open_case& c) {
    const fs::path top = folder / "scene";
    const auto set_host = [&] { return !c.host || apply(*c.host); };
    comparison out{};
    remove_tree(top);
    c.build();
    int plain = -1;  // 0 refused, 1 opened, 2 written
    {
        const fifo_readers readers(top);
        if (set_host()) {
            plain = as_user_code(c.runner, [&] {
                if (chdir(folder.c_str()) != 0) {
                    return 0;
                }
                const int fd =
                    open(c.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, 0666);
                if (fd < 0) {
                    return 0;
                }
                const bool written = write(fd, abc_wire.data(), abc_wire.size()) ==
                                     static_cast<ssize_t>(abc_wire.size());
                return close(fd) == 0 && written ? 2 : 1;
            });
        }
    }
    if (plain < 0) {
        ADD_FAILURE() << "the plain open could not be made as user " << c.runner;
    }
    out.plain = plain == 2;
    out.after_plain = fingerprint(top);
    remove_tree(top);
    c.build();
    out.before = fingerprint(top);
    {
        const fifo_readers readers(top);
        set_host();
        out.tool = run_gantrel(folder, {"m", "abc", c.output},
                               {standard_output::captured, 0, 0, c.runner != 0});
    }
    out.after_tool = fingerprint(top);
    out.expected_output =
        out.plain ? abc_converted : abc_counts + could_not(plain == 1 ? "write" : "open", c.output);
    return out;
}

}  // namespace gantrel::test
