/*
 * Owns a file descriptor that closes itself, and provides loops that move a whole buffer or a list
 * of parts through one descriptor. Each loop retries when a signal interrupts it, and stops with
 * false at the first error or at a call that moves no bytes.
 */
#include "files/posix/descriptor.h"

#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

namespace gantrel {

// The old descriptor is closed before the new one is stored, so it never leaks; with the default
// -1 this only closes.
void descriptor::reset(int value) {
    if (fd >= 0) {
        close(fd);
    }
    fd = value;
}

std::string descriptor_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

bool on_file_system(int fd, unsigned long type) {
    struct statfs info {};
    return fstatfs(fd, &info) == 0 && static_cast<unsigned long>(info.f_type) == type;
}

bool write_all_at(int fd, const unsigned char* bytes, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t written = pwrite(fd, bytes, size, offset);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
        offset += written;
    }
    return true;
}

bool read_all_at(int fd, unsigned char* bytes, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t got = pread(fd, bytes, size, offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero here means end of file before `size` bytes arrived, so a file shorter than asked
        // for reads as a failure.
        if (got <= 0) {
            return false;
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

bool write_parts_at_start(int fd, const byte_span* parts, std::size_t part_count) {
    off_t offset = 0;
    for (std::size_t i = 0; i < part_count; ++i) {
        if (!write_all_at(fd, parts[i].data, parts[i].size, offset)) {
            return false;
        }
        // Parts abut: parts of 16 and 8 bytes land at offsets 0 and 16.
        offset += static_cast<off_t>(parts[i].size);
    }
    return true;
}

bool write_parts_in_order(int fd, const byte_span* parts, std::size_t part_count) {
    for (std::size_t i = 0; i < part_count; ++i) {
        // After an interruption, the same remainder is retried at the descriptor's current
        // position.
        for (std::size_t done = 0; done < parts[i].size;) {
            const ssize_t written = write(fd, parts[i].data + done, parts[i].size - done);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(written);
        }
    }
    return true;
}

}  // namespace gantrel
