/*
 * Stages new content in a temporary file inside the target's held folder and then puts it in the
 * target's place. The temporary is an unnamed O_TMPFILE file where the kernel offers one and
 * /proc/self/fd can reach it, or else a file created exclusively under a random name.
 * create_temporary sets the staged_file's state, which move_into_place and remove_temporary read
 * to decide whether a name must be renamed or unlinked. Both return it to none, so the expected
 * order is create, write, then move or remove.
 */
#include "files/posix/temporary.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace gantrel {

namespace {

// Whether `random` could be filled from the system's random source.
bool fill_random(unsigned char (&random)[temporary_random_bytes]) {
    std::size_t got = 0;
    // A short fill resumes at `got`; an EINTR failure adds nothing and retries, and any other
    // failure gives up.
    while (got < sizeof random) {
        const ssize_t more = getrandom(random + got, sizeof random - got, 0);
        if (more < 0 && errno != EINTR) {
            return false;
        }
        got += more > 0 ? static_cast<std::size_t>(more) : 0;
    }
    return true;
}

// A fresh name, from the system's random source, or where that is refused from the process id,
// the clock and a count of names made.
std::string random_name() {
    unsigned char random[temporary_random_bytes];
    if (!fill_random(random)) {
        // The count keeps fallback names in one process apart even when two calls read the same
        // nanosecond value.
        static std::uint64_t names_made = 0;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        distinct_bytes(static_cast<std::uint64_t>(getpid()),
                       static_cast<std::uint64_t>(now.tv_nsec), ++names_made, random);
    }
    return temporary_name(random);
}

temporary_outcome outcome_of(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
            return temporary_outcome::refused;
        case ENOENT:
        case ENOTDIR:
            return temporary_outcome::no_folder;
        default:
            return temporary_outcome::failed;
    }
}

// Unnamed files are linked through /proc/self/fd, which a run without /proc cannot reach.
bool unnamed_temporaries_linkable() {
    // Checked once per process, on the first call.
    static const bool linkable = faccessat(AT_FDCWD, "/proc/self/fd", X_OK, 0) == 0;
    return linkable;
}

// Links the unnamed temporary into `folder` under `name`, failing if the name is taken.
bool link_unnamed(int fd, int folder, const std::string& name) {
    // AT_SYMLINK_FOLLOW makes linkat follow the /proc/self/fd entry to the open file, rather than
    // linking the entry itself.
    return linkat(AT_FDCWD, descriptor_path(fd).c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) ==
           0;
}

}  // namespace

temporary_outcome create_temporary(int folder, mode_t mode, bool folder_keeps_names,
                                   staged_file& out) {
    out.folder_keeps_names = folder_keeps_names;
    if (unnamed_temporaries_linkable()) {
        out.file.reset(openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
        if (out.file.fd >= 0) {
            out.state = temporary_state::unnamed;
            return temporary_outcome::created;
        }
        // Older kernels and some file systems refuse unnamed files; a named one still works.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return outcome_of(errno);
        }
    }
    if (folder_keeps_names) {
        return temporary_outcome::refused;
    }
    // O_EXCL with O_NOFOLLOW fails with EEXIST on any existing name, a link included, so only that
    // error leads to another name; 100 taken names end in failed.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = random_name();
        out.file.reset(
            openat(folder, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, mode));
        if (out.file.fd >= 0) {
            out.state = temporary_state::named;
            out.name = name;
            return temporary_outcome::created;
        }
        if (errno != EEXIST) {
            return outcome_of(errno);
        }
    }
    return temporary_outcome::failed;
}

int move_into_place(staged_file& staged, int folder, const std::string& name, bool target_exists) {
    if (staged.state == temporary_state::unnamed) {
        // linkat never replaces a name, so a direct link is tried only when nothing was there; if
        // the name was taken meanwhile, the fresh-name path below handles it.
        if (!target_exists && link_unnamed(staged.file.fd, folder, name)) {
            staged.state = temporary_state::none;
            return 0;
        }
        int error = errno;
        // In a folder that keeps names no fresh name may be made, so the error from the direct
        // link is the one returned.
        for (int attempt = 0; attempt < 100 && !staged.folder_keeps_names; ++attempt) {
            const std::string fresh = random_name();
            if (link_unnamed(staged.file.fd, folder, fresh)) {
                staged.state = temporary_state::named;
                staged.name = fresh;
                break;
            }
            error = errno;
            if (error != EEXIST) {
                break;
            }
        }
        if (staged.state != temporary_state::named) {
            remove_temporary(staged, folder);
            return error;
        }
    }
    // An unnamed temporary reaches this point only after being given a fresh name; renameat then
    // replaces the target in one step within the folder.
    if (renameat(folder, staged.name.c_str(), folder, name.c_str()) != 0) {
        const int error = errno;
        remove_temporary(staged, folder);
        return error;
    }
    staged.state = temporary_state::none;
    return 0;
}

void remove_temporary(staged_file& staged, int folder) {
    if (staged.state == temporary_state::named) {
        unlinkat(folder, staged.name.c_str(), 0);
    }
    staged.state = temporary_state::none;
    staged.file.reset();
}

}  // namespace gantrel
