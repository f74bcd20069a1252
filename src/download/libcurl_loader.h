// libcurl, loaded with the first download rather than with the program: the
// libraries it brings along take longer to load than the first window takes
// to appear.
#pragma once

#include <curl/curl.h>

namespace velmora {

struct Libcurl {
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
};

// Loads and starts libcurl on the first call, then returns the same; throws
// when it cannot. The first call comes before the first thread that uses curl.
const Libcurl& libcurl();

}  // namespace velmora
