#pragma once
// Moving one of the user's files. Nothing is ever replaced: a name that is taken makes the
// move fail with the system's text.
#include <string>

#include "base/result.h"

namespace veltrin {

// Creates the folder with every missing parent; existing folders are fine.
Status create_folders(const std::string& folder);

// Moves the regular file `source` (never a link) to `destination`, creating the
// destination's folder first. Within one file system this is a no-replace rename, and any
// failure of it fails the move. Across file systems the file is copied under a temporary
// name in the destination folder (bytes, "user." attributes, permission bits and times),
// flushed, given the final name without replacing, and only then is the source deleted, and
// only if it is still the file that was copied. A failure or a kill at any point leaves the
// file whole at its source (a failure removes what the copy made; a kill may leave the
// temporary file, or the whole copy beside the source).
Status move_file(const std::string& source, const std::string& destination);

}  // namespace veltrin
