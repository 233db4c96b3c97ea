#pragma once
// Hands work from any thread to the main thread, the one that runs GTK's loop: every
// GTK and WebKit call, the page's answers included, must happen there.
#include <functional>

namespace veltrin {

// Runs the function on the main thread's next turn of the loop, in the order posted.
// A function posted after the loop has ended never runs.
void run_on_main(std::function<void()> fn);

}  // namespace veltrin
