#pragma once
// The one permission set of the page: which shell component commands it may run.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace veltrin {

// A window label pattern; "*" stands for any run of characters.
class LabelPattern {
 public:
  static Result<LabelPattern> parse(std::string_view text);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  explicit LabelPattern(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

struct Capability {
  std::string identifier;
  std::vector<LabelPattern> windows;
  // "component:allow-op" grants the command "component:op"; "core:default" is the
  // shell's read-only core set, of which this shell offers no command to the page.
  std::vector<std::string> permissions;

  // Whether the page of that window, showing the app's own origin (or not), may run
  // the component command. Nothing is granted to any other origin.
  bool allows(std::string_view window_label, bool app_origin, std::string_view command) const;
};

// The capability of the main window: the core default set and the folder picker.
Result<Capability> default_capability();

}  // namespace veltrin
