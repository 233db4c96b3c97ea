#pragma once
#include <string>
#include <string_view>

namespace veltrin {

// The text with each of " * / : < > ? \ | replaced by "-", then white space trimmed at
// both ends; nothing else changes.
std::string sanitize_file_name(std::string_view text);

}  // namespace veltrin
