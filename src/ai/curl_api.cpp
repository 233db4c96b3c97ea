/*
 * Loads libcurl at run time with dlopen and fills a CurlApi table of function pointers. curl_api()
 * keeps the result in a function-local static, so the first call does the loading and every later
 * call returns the same table, or null. A missing library or any one missing symbol makes the
 * whole table unavailable.
 */
#include "ai/curl_api.h"

#include <dlfcn.h>

#include <optional>

namespace veltrin {
namespace {

template <class F>
bool resolve(void* library, const char* name, F& target) {
  // The address from dlsym is cast to the exact pointer type of the field being filled; false when
  // the symbol is absent.
  target = reinterpret_cast<F>(dlsym(library, name));
  return target != nullptr;
}

std::optional<CurlApi> load_curl() {
  // The library stays loaded for the rest of the process: handles may outlive any scope.
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!library) return std::nullopt;
  CurlApi api{};
  // The && chain stops at the first missing symbol; the partly filled table is then discarded,
  // never returned.
  const bool found = resolve(library, "curl_global_init", api.global_init) &&
                     resolve(library, "curl_easy_init", api.easy_init) &&
                     resolve(library, "curl_easy_setopt", api.easy_setopt) &&
                     resolve(library, "curl_easy_perform", api.easy_perform) &&
                     resolve(library, "curl_easy_getinfo", api.easy_getinfo) &&
                     resolve(library, "curl_easy_cleanup", api.easy_cleanup) &&
                     resolve(library, "curl_easy_strerror", api.easy_strerror) &&
                     resolve(library, "curl_slist_append", api.slist_append) &&
                     resolve(library, "curl_slist_free_all", api.slist_free_all) &&
                     resolve(library, "curl_url", api.url) &&
                     resolve(library, "curl_url_cleanup", api.url_cleanup) &&
                     resolve(library, "curl_url_set", api.url_set) &&
                     resolve(library, "curl_url_strerror", api.url_strerror);
  if (!found) return std::nullopt;
  return api;
}

}  // namespace

const CurlApi* curl_api() {
  // A static local is initialised once, even with several threads calling, and a failed load is
  // remembered too, so it is never retried.
  static const std::optional<CurlApi> api = load_curl();
  return api ? &*api : nullptr;
}

}  // namespace veltrin
