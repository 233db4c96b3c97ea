#pragma once
// The desktop shell's builder: components, the set-up step and the command handler,
// then run with the application context.
#include <functional>

#include "base/result.h"
#include "shell/app_context.h"
#include "shell/app_handle.h"
#include "shell/invocation.h"

namespace veltrin {

using SetupStep = std::function<Status(AppHandle&)>;

class AppBuilder {
 public:
  // The dialog component gives the page its folder picker.
  AppBuilder& dialog_component() {
    dialog_ = true;
    return *this;
  }
  AppBuilder& setup(SetupStep step) {
    setup_ = std::move(step);
    return *this;
  }
  AppBuilder& invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
  }

  // Builds the application and runs its event loop; the process ends when the
  // application does. Returns only the reason the application could not be built.
  // Defined by the GTK shell, in shell/gtk/gtk_app.cpp.
  Error run(AppContext context);

 private:
  bool dialog_ = false;
  SetupStep setup_ = [](AppHandle&) { return Status{}; };
  CommandHandler handler_ = [](Invocation&) { return false; };
};

}  // namespace veltrin
