#include "download/libcurl_loader.h"

#include <dlfcn.h>

#include <mutex>
#include <stdexcept>
#include <string>

namespace velmora {

namespace {

#ifdef __APPLE__
constexpr const char* kLibrary = "libcurl.4.dylib";
#else
constexpr const char* kLibrary = "libcurl.so.4";
#endif

template <class Fn>
void find(void* library, const char* name, Fn& fn) {
  void* symbol = dlsym(library, name);
  if (!symbol) throw std::runtime_error(std::string("libcurl lacks ") + name);
  fn = reinterpret_cast<Fn>(symbol);
}

Libcurl load() {
  // Never closed: handles and callbacks of libcurl live until the process ends.
  void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) throw std::runtime_error(std::string("cannot load libcurl: ") + dlerror());
  Libcurl api{};
  CURLcode (*global_init)(long) = nullptr;
  find(library, "curl_global_init", global_init);
  find(library, "curl_easy_init", api.easy_init);
  find(library, "curl_easy_setopt", api.easy_setopt);
  find(library, "curl_easy_perform", api.easy_perform);
  find(library, "curl_easy_getinfo", api.easy_getinfo);
  find(library, "curl_easy_cleanup", api.easy_cleanup);
  find(library, "curl_easy_strerror", api.easy_strerror);
  // This libcurl's start is thread-safe (CURL_VERSION_THREADSAFE, 7.84 on);
  // even so it runs before any thread that uses curl or the libraries under it.
  if (const CURLcode result = global_init(CURL_GLOBAL_DEFAULT); result != CURLE_OK)
    throw std::runtime_error(std::string("libcurl cannot start: ") + api.easy_strerror(result));
  return api;
}

}  // namespace

const Libcurl& libcurl() {
  static std::once_flag once;
  static Libcurl api;
  static std::string failure;
  std::call_once(once, [] {
    try {
      api = load();
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  if (!failure.empty()) throw std::runtime_error(failure);
  return api;
}

}  // namespace velmora
