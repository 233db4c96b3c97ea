#pragma once
// Routing of one invocation from the page, shared by the window, the bridge harness and
// veltrin-invoke: component commands pass the capability, the rest go to the handler.
#include <string_view>

#include "shell/capability.h"
#include "shell/dialog.h"
#include "shell/invocation.h"

namespace veltrin {

// Where an invocation comes from: the window's label and whether the page shows the
// application's own origin.
struct InvokeSource {
  std::string_view window_label;
  bool app_origin = false;
};

struct Router {
  const Capability& capability;
  FolderPicker picker;  // empty when the dialog component is not installed
  CommandHandler handler;

  // Answers the invocation exactly once (a picker may answer later). An exception that
  // escapes the handler becomes the command's error text.
  void route(Invocation& inv, const InvokeSource& source) const;
};

}  // namespace veltrin
