#include "download/libcurl_loader.h"

#include <dlfcn.h>

#include <mutex>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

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

std::string version_text(unsigned number) {
  return fmt::format("{}.{}.{}", number >> 16 & 0xff, number >> 8 & 0xff, number & 0xff);
}

Libcurl load() {
  // Never closed: handles and callbacks of libcurl live until the process ends.
  void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) throw std::runtime_error(std::string("cannot load libcurl: ") + dlerror());
  Libcurl api{};
  decltype(&curl_version_info) version_info = nullptr;
  decltype(&curl_global_init) global_init = nullptr;
  find(library, "curl_version_info", version_info);
  find(library, "curl_global_init", global_init);
  find(library, "curl_easy_init", api.easy_init);
  find(library, "curl_easy_setopt", api.easy_setopt);
  find(library, "curl_easy_perform", api.easy_perform);
  find(library, "curl_easy_getinfo", api.easy_getinfo);
  find(library, "curl_easy_cleanup", api.easy_cleanup);
  find(library, "curl_easy_strerror", api.easy_strerror);
  // Told once, at Start, rather than by a refused option in every file's box.
  const curl_version_info_data* info = version_info(CURLVERSION_NOW);
  if (!info) throw std::runtime_error("libcurl does not tell its version");
  if (info->version_num < kOldestLibcurl)
    throw std::runtime_error(fmt::format("libcurl {} is too old: the download needs {} or newer",
                                         info->version ? info->version : version_text(info->version_num),
                                         version_text(kOldestLibcurl)));
  // Before 7.84 its start is not thread-safe: it runs before any thread that
  // uses curl or the libraries under it.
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
