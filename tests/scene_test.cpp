// Generated scenes (POSIX, as root): a seeded generator builds folders of random modes, owners and
// default ACLs, sticky and world-writable folders, append-only and immutable folders, files with
// one or two links, ACLs, extended attributes and inode flags, FIFOs, devices, links of every kind
// and odd path forms (dots, doubled slashes, links to folders on the way, long chains of links,
// paths at the length limit). In each scene the tool and a plain
// open(O_WRONLY | O_CREAT | O_TRUNC, 0666) plus a write by the same user run on identical copies,
// under one of several settings of the host's rules for sticky folders, and the two trees
// afterwards must be the same: names, types, owners, modes, ACLs and other extended attributes,
// inode flags, contents, link targets, link counts (not inode numbers or times). The tool's words
// must say what the plain open got. Block devices, which the tool refuses on purpose, are not
// generated. GANTREL_SCENE_SEED and GANTREL_SCENES choose the seed and the count.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/host_settings.h"
#include "support/meshes.h"
#include "support/plain_open.h"
#include "support/printed.h"
#include "support/run_tool_posix.h"

namespace gantrel {
namespace {

namespace fs = std::filesystem;
using test::bytes;
using test::host_settings;

constexpr uid_t root = 0;
constexpr uid_t nobody = test::nobody;
constexpr uid_t third_user = 1000;

using test::abc_mesh;

// Seeds that once found a difference, run before the generated ones, each with a part of its
// scene's description (which a change to the generator must keep, or the row is stale).
struct remembered_scene {
    std::uint32_t seed;
    const char* scene;
};
const remembered_scene remembered[] = {
    {1050, "file f0/out of 65534 mode 0644, default ACL on f0"},  // took the folder's ACL
    {2565, "device at f0/out; runner 0"},          // another user's device, sticky folder
    {1091, "41 links in one lookup, 3 trailing"},  // the 41st counted anew per component
    {1312, "38 links in one lookup, 0 trailing"},  // a link before a slash taken as trailing
    {1019, "through f1/via, a link by 0"},         // a link to a folder on the way refused
    {1054, "a path of 4096 bytes"},                // written, where the kernel says too long
    {1345, "file f0/out of 1000 mode 0222; runner 65534"},  // write-only, in place: refused
    {2033, "mode 0622, default ACL on f1, immutable f1"},   // the same in an immutable folder
    {1018, "append-only f0"},                               // a temporary left behind
    {1189, "flags 64"},                                     // nodump lost by the rename
    {2058833471, "link to a folder, its body ending in a slash; runner 0"},  // taken as a name
};

struct scene {
    std::string output;  // as given to both, relative to the test's folder or absolute
    uid_t runner = root;
    host_settings host{};
    std::string what;  // how it was made, for failure messages
};

// Builds the scene of one seed under `top`; the same seed builds the same scene.
class scene_builder {
public:
    scene_builder(std::uint32_t seed, const fs::path& test_folder)
        : random(seed), folder(test_folder), top(test_folder / "scene") {}

    scene build() {
        scene made;
        fs::create_directories(top);
        chmod(top.c_str(), 0755);
        make_folder("p", 0755, root, root);
        make_file("p/file", 0644, root);
        make_folder("p/private", 0700, root, root);
        make_file("p/private/secret", 0600, root);
        const std::size_t folder_count = 2 + pick(3);
        for (std::size_t i = 0; i < folder_count; ++i) {
            static const mode_t modes[] = {0755, 0777, 01777, 01777, 01770,
                                           0700, 0555, 0733,  02775, 01733};
            static const uid_t owners[] = {root, nobody, third_user};
            const std::string name = "f" + std::to_string(i);
            make_folder(name, modes[pick(10)], owners[pick(3)], pick(2) == 0 ? root : nobody);
            folders.push_back(name);
            if (chance(5)) {
                make_folder(name + "/sub", modes[pick(10)], owners[pick(3)], nobody);
                folders.push_back(name + "/sub");
            }
            if (chance(6)) {
                default_acl_folders.push_back(name);
            }
        }
        const std::string target_folder = folders[pick(folders.size())];
        const std::string target = target_folder + "/out";
        plant(target);
        made.output = path_form(target_folder);
        static const uid_t runners[] = {root, root, root, nobody, nobody};
        made.runner = runners[pick(5)];
        static const host_settings levels[] = {{0, 0, 0}, {1, 1, 1}, {1, 2, 2},
                                               {0, 1, 2}, {1, 0, 1}, {1, 2, 0}};
        made.host = levels[pick(6)];
        // Set once the files are there, so that they do not inherit it: a replaced file must
        // not either.
        for (const std::string& name : default_acl_folders) {
            const bytes value = test::acl_value({{test::user_obj, 7, test::no_id},
                                                 {test::named_user, 7, third_user},
                                                 {test::group_obj, 5, test::no_id},
                                                 {test::acl_mask, 7, test::no_id},
                                                 {test::other, 5, test::no_id}});
            setxattr((top / name).c_str(), "system.posix_acl_default", value.data(), value.size(),
                     0);
            note("default ACL on " + name);
        }
        if (chance(8)) {
            test::change_inode_flags(top / target_folder, FS_APPEND_FL);
            note("append-only " + target_folder);
        } else if (chance(12)) {
            test::change_inode_flags(top / target_folder, FS_IMMUTABLE_FL);
            note("immutable " + target_folder);
        }
        made.what = what + "; runner " + std::to_string(made.runner) + ", settings " +
                    std::to_string(made.host.symlinks) + std::to_string(made.host.regular) +
                    std::to_string(made.host.fifos) + ", output " + made.output.substr(0, 120);
        return made;
    }

private:
    std::size_t pick(std::size_t count) { return random() % count; }
    bool chance(std::size_t one_in) { return pick(one_in) == 0; }
    uid_t any_owner() {
        static const uid_t owners[] = {root, nobody, third_user};
        return owners[pick(3)];
    }
    void note(const std::string& text) { what += (what.empty() ? "" : ", ") + text; }

    void make_folder(const std::string& name, mode_t mode, uid_t owner, gid_t group) {
        fs::create_directories(top / name);
        chown((top / name).c_str(), owner, group);
        chmod((top / name).c_str(), mode);
    }
    void make_file(const std::string& name, mode_t mode, uid_t owner) {
        test::write_file(top / name, bytes{'o', 'l', 'd', ' ', 'b', 'y', 't', 'e', 's'});
        chown((top / name).c_str(), owner, nobody);
        chmod((top / name).c_str(), mode);
    }
    void make_link(const std::string& body, const std::string& name, uid_t owner) {
        symlink(body.c_str(), (top / name).c_str());
        lchown((top / name).c_str(), owner, nobody);
    }
    // The way from folder `from` to `to`, both under the scene.
    static std::string relative(const std::string& from, const std::string& to) {
        return fs::path(to).lexically_relative(fs::path(from)).string();
    }

    // What stands at the target's name.
    void plant(const std::string& target) {
        const std::string here = fs::path(target).parent_path().string();
        const std::string elsewhere = folders[pick(folders.size())];
        switch (pick(20)) {
            case 0:
            case 1:
            case 2:
            case 3:
            case 4:
                note("nothing at " + target);
                return;
            case 5:
            case 6:
            case 7:
            case 8:
            case 9:
            case 10:
                plant_file(target);
                return;
            case 11:
                mkfifo((top / target).c_str(), 0666);
                chown((top / target).c_str(), any_owner(), nobody);
                chmod((top / target).c_str(), pick(2) == 0 ? 0666 : 0620);
                note("FIFO at " + target);
                return;
            case 12:
                if (mknod((top / target).c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
                    chown((top / target).c_str(), any_owner(), nobody);
                    chmod((top / target).c_str(), pick(2) == 0 ? 0666 : 0600);
                    note("device at " + target);
                }
                return;
            case 13:
                make_folder(target, 0777, any_owner(), nobody);
                note("folder at " + target);
                return;
            default:
                break;
        }
        // Links: to a file, to a name not there yet, to a folder, absolute or relative, in
        // chains across folders, and in loops.
        const uid_t owner = any_owner();
        switch (pick(7)) {
            case 0:
                plant_file(elsewhere + "/real");
                make_link(relative(here, elsewhere + "/real"), target, owner);
                note("link by " + std::to_string(owner) + " to " + elsewhere + "/real");
                return;
            case 1:
                make_link(relative(here, elsewhere + "/new"), target, owner);
                note("dangling link by " + std::to_string(owner) + " to " + elsewhere + "/new");
                return;
            case 2:
                make_link((top / "p/private/secret").string(), target, owner);
                note("absolute link by " + std::to_string(owner) + " to root's secret");
                return;
            case 3: {
                // A body that ends in a slash names a folder: nothing read past the slash may
                // be taken for a last name.
                const bool slash = chance(2);
                make_link(relative(here, "p") + (slash ? "/" : ""), target, owner);
                note(slash ? "link to a folder, its body ending in a slash" : "link to a folder");
                return;
            }
            case 4: {
                const std::string middle = elsewhere + "/hop";
                const uid_t second = any_owner();
                make_link(relative(here, middle), target, owner);
                make_link(relative(elsewhere, "p/file"), middle, second);
                note("chain of links by " + std::to_string(owner) + " then " +
                     std::to_string(second));
                return;
            }
            case 5:
                make_link("loop", target, owner);
                make_link("out", here + "/loop", owner);
                note("a loop of links");
                return;
            default:
                make_link(relative(here, "p/private/new"), target, owner);
                note("dangling link into root's private folder");
                return;
        }
    }

    void plant_file(const std::string& name) {
        static const mode_t modes[] = {0644, 0666, 0600, 0222, 0622, 0444, 0400, 0660, 04755};
        const uid_t owner = any_owner();
        const mode_t mode = modes[pick(9)];
        make_file(name, mode, owner);
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
        note("file " + name + " of " + std::to_string(owner) + " mode " + octal);
        const fs::path path = top / name;
        if (chance(5)) {
            const std::string second = folders[pick(folders.size())] + "/second";
            if (link(path.c_str(), (top / second).c_str()) == 0) {
                note("second link " + second);
            }
        }
        if (chance(5)) {
            const uid_t user = pick(2) == 0 ? third_user : nobody;
            const std::uint32_t allowed = pick(2) == 0 ? 6 : 2;
            const bytes value = test::acl_value({{test::user_obj, 6, test::no_id},
                                                 {test::named_user, allowed, user},
                                                 {test::group_obj, 4, test::no_id},
                                                 {test::acl_mask, 6, test::no_id},
                                                 {test::other, 0, test::no_id}});
            setxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size(), 0);
            note("ACL for " + std::to_string(user) + ": " + std::to_string(allowed));
        }
        if (chance(6)) {
            setxattr(path.c_str(), "user.origin", "scene", 5, 0);
            note("an extended attribute");
        }
        if (chance(4)) {
            static const int flag_sets[] = {FS_NODUMP_FL, FS_NOATIME_FL, FS_NODUMP_FL | FS_SYNC_FL,
                                            FS_IMMUTABLE_FL, FS_APPEND_FL};
            const int flags = flag_sets[pick(5)];
            if (test::change_inode_flags(path, flags)) {
                note("flags " + std::to_string(flags));
            }
        }
    }

    // How the output is named: plainly, absolutely, with dots and doubled slashes, through a
    // link to its folder, through a long chain of links, or at the length limit.
    std::string path_form(const std::string& target_folder) {
        const std::string plain = "scene/" + target_folder + "/out";
        switch (pick(9)) {
            case 0:
                return (folder / plain).string();
            case 1:
                return "scene/./" + target_folder + "//out";
            case 2:
                return "scene/" + target_folder + "/../" +
                       fs::path(target_folder).filename().string() + "/out";
            case 3: {
                const std::string from = folders[pick(folders.size())];
                const uid_t owner = any_owner();
                make_link(relative(from, target_folder), from + "/via", owner);
                note("through " + from + "/via, a link by " + std::to_string(owner));
                return "scene/" + from + "/via/out";
            }
            case 4: {
                // Links spread over three components: e1 .. em each lead to the next and the
                // last to its own folder, c1 .. ck to the next and the last to the target's
                // folder, and t1 .. tj, trailing, to the next and the last to the target.
                const std::string at = folders[pick(folders.size())];
                const std::size_t total = 36 + pick(8);
                const std::size_t trailing = pick(4);
                const std::size_t first = 1 + pick(total - trailing - 1);
                const std::size_t chain = total - trailing - first;
                const auto make_chain = [&](const std::string& where, const char* letter,
                                            std::size_t count, const std::string& last) {
                    for (std::size_t i = 1; i <= count; ++i) {
                        make_link(i == count ? last : letter + std::to_string(i + 1),
                                  where + "/" + letter + std::to_string(i), any_owner());
                    }
                };
                make_chain(at, "e", first, ".");
                make_chain(at, "c", chain, relative(at, target_folder));
                make_chain(target_folder, "t", trailing, "out");
                note(std::to_string(total) + " links in one lookup, " + std::to_string(trailing) +
                     " trailing");
                return "scene/" + at + "/e1/c1/" + (trailing == 0 ? "out" : "t1");
            }
            case 5: {
                const std::size_t wanted = path_limit_near();
                std::string padded = "scene/";
                while (padded.size() + 2 + target_folder.size() + 4 <= wanted) {
                    padded += "./";
                }
                if (padded.size() + target_folder.size() + 4 < wanted) {
                    padded += "/";
                }
                note("a path of " + std::to_string(padded.size() + target_folder.size() + 4) +
                     " bytes");
                return padded + target_folder + "/out";
            }
            default:
                return plain;
        }
    }
    std::size_t path_limit_near() { return 4094 + pick(4); }

    std::mt19937 random;
    fs::path folder;
    fs::path top;
    std::vector<std::string> folders;
    std::vector<std::string> default_acl_folders;
    std::string what;
};

class Scenes : public test::settings_folder {
protected:
    void SetUp() override {
        settings_folder::SetUp();
        if (IsSkipped()) {
            return;
        }
        previous_umask = umask(022);
        test::write_file(folder / "m", abc_mesh);
        chmod((folder / "m").c_str(), 0644);
    }
    void TearDown() override {
        if (settings) {
            umask(previous_umask);
        }
        settings_folder::TearDown();
    }

    // Runs one scene both ways; false, with the differences reported, where they disagree.
    // `expected_scene`, where given, is part of the description the seed must still build.
    bool agrees(std::uint32_t seed, const char* expected_scene = nullptr) {
        test::remove_tree(folder / "scene");
        const scene s = scene_builder(seed, folder).build();
        if (expected_scene != nullptr) {
            EXPECT_NE(s.what.find(expected_scene), std::string::npos)
                << "seed " << seed << " no longer builds its scene: " << s.what;
        }
        const test::comparison c = test::compare_with_plain_open(
            folder, {s.output, s.runner, s.host, [&] { scene_builder(seed, folder).build(); }});
        EXPECT_EQ(c.tool.output, c.expected_output) << "seed " << seed << ": " << s.what;
        EXPECT_EQ(c.after_tool, c.after_plain) << "seed " << seed << ": " << s.what;
        return c.tool.output == c.expected_output && c.after_tool == c.after_plain;
    }

    mode_t previous_umask = 022;
};

std::uint32_t setting_or(const char* name, std::uint32_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10)) : fallback;
}

TEST_F(Scenes, TheToolAgreesWithAPlainOpenInEveryGeneratedScene) {
    for (const remembered_scene& row : remembered) {
        agrees(row.seed, row.scene);
    }
    const std::uint32_t base = setting_or("GANTREL_SCENE_SEED", std::random_device()());
    const std::uint32_t count = setting_or("GANTREL_SCENES", 300);
    std::printf("scenes from seed %u (GANTREL_SCENE_SEED), %u of them\n", base, count);
    int differing = 0;
    for (std::uint32_t i = 0; i < count && differing < 5; ++i) {
        differing += agrees(base + i) ? 0 : 1;
    }
}

}  // namespace
}  // namespace gantrel
