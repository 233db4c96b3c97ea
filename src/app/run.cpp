/*
 * Starts the program: configures the shell's builder on the main thread, builds the application
 * context on a separate thread with an 8 MiB stack, then hands the context to the builder's run
 * loop. Both threads share one ContextThread record. The join orders the worker's writes before
 * the main thread reads job.context.
 */
#include "app/run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include <unistd.h>

#include "commands/commands.h"
#include "shell/app_builder.h"
#include "shell/embedded_assets.h"
#include "shell/setup.h"

namespace veltrin {

namespace {

// std::exit runs atexit handlers and static destructors, unlike the _exit used when no context was
// built.
[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(101);
}

// Shared by both threads; `context` stays empty whenever the build fails or throws.
struct ContextThread {
  const StartupSteps* steps;
  AssetTable assets;
  std::optional<AppContext> context;
};

// The start-up thread reports its own failure; the main thread then stops.
void* context_thread_body(void* data) {
  auto& job = *static_cast<ContextThread*>(data);
  try {
    auto context = job.steps->build_context(job.assets);
    if (context)
      job.context = std::move(*context);
    else
      std::fprintf(stderr, "The start-up thread failed: %s\n", context.error().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "The start-up thread failed: %s\n", e.what());
  } catch (...) {
    // Anything else escaping the thread would abort the process instead of exiting with 101.
    std::fputs("The start-up thread failed: unknown exception\n", stderr);
  }
  return nullptr;
}

}  // namespace

void run(const StartupSteps& steps) {
  AppBuilder builder;
  builder.dialog_component().setup(setup_app).invoke_handler(dispatch_command);

  // job lives on the main thread's stack, which stays valid because the thread is joined before
  // run goes on.
  ContextThread job{&steps, embedded_assets(), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStartupStackSize);
  pthread_t thread{};
  // The creator comes from StartupSteps so tests can make it fail; its result is an error number,
  // as pthread_create returns, not errno.
  const int rc = steps.create_thread(&thread, &attr, context_thread_body, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) stop(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  // Reading job.context before this join would race with the start-up thread.
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fputs("Could not create the generated application context\n", stderr);
    _exit(101);  // at once, without any further clean-up
  }

  // builder.run returning at all counts as a failure; its error text goes into the final message.
  const Error error = builder.run(std::move(*job.context));
  stop("Could not run the application: " + error.text);
}

}  // namespace veltrin
