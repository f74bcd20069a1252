// libcurl, loaded with the first download rather than with the program: the
// libraries it brings along take longer to load than the first window takes
// to appear.
#pragma once

#include <curl/curl.h>

namespace velmora {

// Typed from curl.h's own declarations, so the compiler holds each call to them.
struct Libcurl {
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_strerror) easy_strerror;
};

// The oldest libcurl the transfer works with: CURLOPT_SUPPRESS_CONNECT_HEADERS
// came with 7.54.0; the rest it uses is older.
constexpr unsigned kOldestLibcurl = 0x073600;

// Loads and starts libcurl on the first call, then returns the same; throws
// when it cannot, or when the library is older than kOldestLibcurl. The first
// call comes before the first thread that uses curl.
const Libcurl& libcurl();

}  // namespace velmora
