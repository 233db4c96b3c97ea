#pragma once
// Shows a file selected in the desktop's file manager.
#include <string>
#include <string_view>

#include "base/result.h"

namespace veltrin {

// The file's URI: "file://" and the path with every byte outside the unreserved set and "/"
// percent-encoded.
std::string file_uri(std::string_view path);

// Starts gdbus (found on PATH) as its own process, not waited for, asking the file
// manager to show the one item; a relative path is taken from the current folder. The
// error is the system's message when it cannot start; a path holding a NUL byte is refused.
Status reveal_file(const std::string& path);

}  // namespace veltrin
