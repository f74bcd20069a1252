// A libcurl.so.4 that answers as an older libcurl does: it says it is
// VELMORA_STAND_IN_VERSION, and refuses the protocol options by name (7.85 on)
// as unknown, telling each refusal on stderr. Everything else goes to the real
// library at VELMORA_REAL_LIBCURL. A child process started with
// LD_LIBRARY_PATH at its folder loads it in place of the real one.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

void* real_symbol(const char* name) {
  static void* const library = [] {
    void* handle = dlopen(VELMORA_REAL_LIBCURL, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      std::fprintf(stderr, "stand-in libcurl: %s\n", dlerror());
      std::abort();
    }
    return handle;
  }();
  void* symbol = dlsym(library, name);
  if (!symbol) {
    std::fprintf(stderr, "stand-in libcurl: no %s in %s\n", name, VELMORA_REAL_LIBCURL);
    std::abort();
  }
  return symbol;
}

#define REAL(name) reinterpret_cast<decltype(&name)>(real_symbol(#name))

}  // namespace

extern "C" {

curl_version_info_data* curl_version_info(CURLversion age) {
  static curl_version_info_data info = [age] {
    curl_version_info_data copy = *REAL(curl_version_info)(age);
    copy.version = VELMORA_STAND_IN_VERSION;
    copy.version_num = VELMORA_STAND_IN_VERSION_NUM;
    return copy;
  }();
  return &info;
}

CURLcode curl_global_init(long flags) { return REAL(curl_global_init)(flags); }
CURL* curl_easy_init() { return REAL(curl_easy_init)(); }
CURLcode curl_easy_perform(CURL* curl) { return REAL(curl_easy_perform)(curl); }
void curl_easy_cleanup(CURL* curl) { REAL(curl_easy_cleanup)(curl); }
const char* curl_easy_strerror(CURLcode code) { return REAL(curl_easy_strerror)(code); }

// curl.h's own signatures end in an enum before the "...": read as libcurl
// itself reads them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvarargs"

CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return REAL(curl_easy_getinfo)(curl, info, out);
}

// The argument's type follows from the option's number, as in libcurl itself.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  if (option == CURLOPT_PROTOCOLS_STR || option == CURLOPT_REDIR_PROTOCOLS_STR) {
    std::fprintf(stderr, "stand-in libcurl refused %s\n",
                 option == CURLOPT_PROTOCOLS_STR ? "CURLOPT_PROTOCOLS_STR" : "CURLOPT_REDIR_PROTOCOLS_STR");
    return CURLE_UNKNOWN_OPTION;
  }
  const auto setopt = REAL(curl_easy_setopt);
  va_list args;
  va_start(args, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = setopt(curl, option, va_arg(args, long));
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    result = setopt(curl, option, va_arg(args, curl_off_t));
  } else {
    result = setopt(curl, option, va_arg(args, void*));  // object, function and blob pointers alike
  }
  va_end(args);
  return result;
}

#pragma GCC diagnostic pop

}  // extern "C"
