#pragma once
// Moving one of the user's files. Nothing is ever replaced: a name that is taken makes the
// move fail with the system's text.
#include <string>

#include "base/result.h"

namespace veltrin {

// Creates the folder with every missing parent; existing folders are fine.
Status create_folders(const std::string& folder);

// Moves `source` to `destination`, creating the destination's folder first. Within one file
// system this is a no-replace rename; otherwise the file is copied to a new destination (its
// modification time and permission bits kept, flushed to disk) and only then is the source
// deleted. A failed copy removes what it wrote and leaves the source as it was.
Status move_file(const std::string& source, const std::string& destination);

}  // namespace veltrin
