#pragma once
#include <string>

#include "base/result.h"

namespace veltrin {

// `path` when nothing stands there, else the first free "{stem} (n).{extension}" beside it
// for n from 1 to 9,999; an error when all of those are taken.
Result<std::string> unique_destination(const std::string& path);

}  // namespace veltrin
