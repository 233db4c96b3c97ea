#pragma once
// Owners of libcurl's C handles; made only once curl_api() has loaded the library.
#include <memory>

#include "ai/curl_api.h"

namespace veltrin {

struct CurlEasyCleanup {
  void operator()(CURL* handle) const { curl_api()->easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

struct CurlUrlCleanup {
  void operator()(CURLU* url) const { curl_api()->url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlCleanup>;

// A header list; append gives false when libcurl could not take the line.
class CurlHeaderList {
 public:
  CurlHeaderList() = default;
  CurlHeaderList(const CurlHeaderList&) = delete;
  CurlHeaderList& operator=(const CurlHeaderList&) = delete;
  ~CurlHeaderList() {
    if (list_) curl_api()->slist_free_all(list_);
  }

  bool append(const char* line) {
    curl_slist* grown = curl_api()->slist_append(list_, line);
    if (!grown) return false;
    list_ = grown;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

}  // namespace veltrin
