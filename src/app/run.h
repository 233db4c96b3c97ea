#pragma once
// Start-up: wires the shell and runs it. Every start-up failure writes one line to
// standard error and exits with status 101.
#include <functional>

#include <pthread.h>

#include "base/result.h"
#include "shell/app_context.h"

namespace veltrin {

// The seams that tests replace to reach the failure paths.
struct StartupSteps {
  std::function<int(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)> create_thread = pthread_create;
  std::function<Result<AppContext>(AssetTable)> build_context = build_app_context;
};

inline constexpr std::size_t kStartupStackSize = 8 * 1024 * 1024;

// Builds the context on an 8 MiB start-up thread and runs the shell; does not return.
[[noreturn]] void run(const StartupSteps& steps = {});

}  // namespace veltrin
