#pragma once
// For code under a C callback or a thread's C entry, where no exception may unwind: one
// escaping is a bug, reported on standard error before the program ends.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

namespace veltrin {

// what names the work in the report: "veltrin: {what} failed unexpectedly: {why}".
template <class F>
void run_or_abort(const std::string& what, F&& work) noexcept {
  try {
    std::forward<F>(work)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "veltrin: %s failed unexpectedly: %s\n", what.c_str(), e.what());
    std::abort();
  } catch (...) {
    std::fprintf(stderr, "veltrin: %s failed unexpectedly\n", what.c_str());
    std::abort();
  }
}

}  // namespace veltrin
