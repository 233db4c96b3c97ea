#pragma once
// Rules about the folders the index reads: which names a walk looks into, and path texts
// that cannot be handed to the system.
#include <string>
#include <string_view>

#include "base/result.h"

namespace veltrin {

// Whether a folder or walk entry of this name is looked into: not hidden, not one of the
// system and tool folders that hold no user files.
bool should_visit(std::string_view name);

// Refuses a path holding a NUL byte, which the system would silently cut short there.
Status refuse_nul_byte(std::string_view path);

}  // namespace veltrin
