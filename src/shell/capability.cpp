/*
 * Decides which shell component commands a window's page may run. It matches window labels against
 * patterns with '*' wildcards and maps permissions of the form "component:allow-op" to command
 * names.
 */
#include "shell/capability.h"

#include <algorithm>
#include <cctype>

namespace veltrin {

namespace {

// Recursive: a '*' tries every split of the remaining text, starting with the empty one, and any
// other character must match exactly, case included. So "ma*" matches both "main" and "ma".
bool glob_match(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == '*') {
    for (std::size_t skip = 0; skip <= text.size(); ++skip)
      if (glob_match(pattern.substr(1), text.substr(skip))) return true;
    return false;
  }
  return !text.empty() && pattern.front() == text.front() && glob_match(pattern.substr(1), text.substr(1));
}

// "dialog:allow-open" -> "dialog:open"
std::string granted_command(std::string_view permission) {
  const auto colon = permission.find(':');
  // Permissions without a colon or without an "allow-" operation, such as "core:default", map to
  // the empty string.
  if (colon == std::string_view::npos) return {};
  const std::string_view op = permission.substr(colon + 1);
  if (op.substr(0, 6) != "allow-") return {};
  return std::string(permission.substr(0, colon + 1)) + std::string(op.substr(6));
}

}  // namespace

Result<LabelPattern> LabelPattern::parse(std::string_view text) {
  // Only letters, digits and the characters - / : _ * are accepted, and the text must not be
  // empty.
  const bool valid = !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_' || c == '*';
  });
  if (!valid) return fail("invalid window label pattern `" + std::string(text) + "`");
  return LabelPattern(std::string(text));
}

bool LabelPattern::matches(std::string_view label) const { return glob_match(text_, label); }

bool Capability::allows(std::string_view window_label, bool app_origin, std::string_view command) const {
  // The checks run in order: origin, then window label, then permission. The first that fails
  // refuses the command.
  if (!app_origin) return false;
  const bool window_ok =
      std::any_of(windows.begin(), windows.end(), [&](const LabelPattern& p) { return p.matches(window_label); });
  if (!window_ok) return false;
  return std::any_of(permissions.begin(), permissions.end(),
                     [&](const std::string& p) { return granted_command(p) == command; });
}

Result<Capability> default_capability() {
  auto main = LabelPattern::parse("main");
  if (!main) return std::move(main).take_error();
  return Capability{"default", {std::move(*main)}, {"core:default", "dialog:allow-open"}};
}

}  // namespace veltrin
