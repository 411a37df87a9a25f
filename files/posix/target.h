#pragma once

#include <sys/stat.h>

#include "files/posix/descriptor.h"
#include "files/posix/resolve.h"
#include "files/posix/signals.h"
#include "files/posix/temporary.h"

namespace gantrel {

// What one replacement holds open: the folder the target's path leads to and the name in it,
// the existing target opened for writing, and the temporary.
struct replacement_target {
    resolved_path where;
    descriptor existing;
    // Whether `existing` may be written; on an overlay a plain file is opened for reading only
    // until it has to be written in place (see open_existing).
    bool existing_writes = false;
    struct stat existing_info {};  // of the open target
    staged_file staged;
};

}  // namespace gantrel
