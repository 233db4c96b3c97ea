#include "shell/router.h"

#include <new>
#include <string>

#include "base/text.h"

namespace veltrin {
namespace {

// The most of an exception's own text that its error text quotes.
constexpr std::size_t kQuotedExceptionBytes = 300;

// A command that throws (an allocation that fails, a library's own exception) answers with
// an error text, as a command that returns one does: one command must not end the program.
void run_handler(const CommandHandler& handler, Invocation& inv) {
  std::string text;
  try {
    if (!handler || !handler(inv)) inv.reject(command_not_found_text(inv.name));
    return;
  } catch (const std::bad_alloc&) {
    text = "There was not enough memory to finish " + inv.name + ".";
  } catch (const std::exception& e) {
    // A library's message is text to show, not a path: other bytes read as U+FFFD.
    text = inv.name + " failed unexpectedly: " + to_valid_utf8(cut_at_char_boundary(e.what(), kQuotedExceptionBytes));
  } catch (...) {
    text = inv.name + " failed unexpectedly.";
  }
  if (!inv.answered) inv.reject(text);
}

}  // namespace

void Router::route(Invocation& inv, const InvokeSource& source) const {
  if (picker && is_dialog_command(inv.name)) {
    if (capability.allows(source.window_label, source.app_origin, inv.name))
      answer_dialog_command(inv, picker);
    else
      inv.reject(command_not_allowed_text(inv.name));
    return;
  }
  run_handler(handler, inv);
}

}  // namespace veltrin
