#pragma once
// Folders and files that only their owner may open: the index names every file the user
// keeps, and the stash holds the files themselves. The modes hold whatever the umask.
#include <sys/types.h>

#include <string>

#include "base/result.h"

namespace veltrin {

inline constexpr mode_t kPrivateFolderMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;

// Creates the folder and every missing parent as 0700 (as the XDG rules ask of the folders
// a program makes), and narrows the folder itself to its owner when it exists with wider
// modes. Parents that exist are left as they are. Errors are the system's texts.
Status make_private_folder(const std::string& folder);

// Creates the file empty as 0600 when it is missing; narrows an existing one to its owner.
Status make_private_file(const std::string& path);

// Narrows the file to its owner when it exists; a missing file is fine.
Status narrow_file_if_present(const std::string& path);

}  // namespace veltrin
