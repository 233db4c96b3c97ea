#include "shell/gtk/main_thread.h"

#include <glib.h>

#include "shell/run_or_abort.h"

namespace veltrin {

void run_on_main(std::function<void()> fn) {
  // An idle source always queues, even from a thread that could take the context for
  // itself, so the function never runs on the posting thread.
  auto* owned = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        // No exception may unwind into GLib.
        run_or_abort("answering the page", *static_cast<std::function<void()>*>(data));
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace veltrin
