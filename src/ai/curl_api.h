#pragma once
// libcurl's entry points, loaded on the first AI request: every other command starts
// without libcurl's TLS, Kerberos and LDAP libraries, which cost more than the command.
#include <curl/curl.h>

namespace veltrin {

struct CurlApi {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  void (*easy_cleanup)(CURL* handle);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* line);
  void (*slist_free_all)(curl_slist* list);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU* url);
  CURLUcode (*url_set)(CURLU* url, CURLUPart part, const char* content, unsigned int flags);
  const char* (*url_strerror)(CURLUcode code);
};

// The loaded library, or null when it or one of its entry points cannot be found.
const CurlApi* curl_api();

}  // namespace veltrin
