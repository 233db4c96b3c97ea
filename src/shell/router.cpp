#include "shell/router.h"

namespace veltrin {

void Router::route(Invocation& inv, const InvokeSource& source) const {
  if (picker && is_dialog_command(inv.name)) {
    if (capability.allows(source.window_label, source.app_origin, inv.name))
      answer_dialog_command(inv, picker);
    else
      inv.reject(command_not_allowed_text(inv.name));
    return;
  }
  if (!handler || !handler(inv)) inv.reject(command_not_found_text(inv.name));
}

}  // namespace veltrin
