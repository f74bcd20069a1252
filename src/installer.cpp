// The installer's entry: tables, the root window, the wizard, the event loop.
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "toolkit/tk.h"
#include "wizard/catalogue.h"
#include "wizard/installer_app.h"

namespace {

[[noreturn]] void fail_start_up(const char* what, const std::string& trace) {
  std::fprintf(stderr, "velmora-installer: start-up failed: %s\n", what);
  if (!trace.empty() && trace != what) std::fprintf(stderr, "%s\n", trace.c_str());
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace

int main(int, char** argv) {
  // Before any thread, as libcurl asks.
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) fail_start_up("libcurl cannot start", {});
  try {
    velmora::lang = "pt";
    velmora::T.store(&velmora::language_table(velmora::lang));
    // The interpreter and the wizard live until the process ends: nothing is
    // torn down, so a worker blocked in a hand-over never meets freed state.
    auto* interp = new tk::Interp(argv[0]);
    tk::Widget root(*interp, ".");
    new velmora::InstallerApp(root);
    interp->call({"wm", "title", root.path(),
                  velmora::text_or(*velmora::T.load(), "app_title", "Installer")});
    interp->run();
  } catch (const tk::Error& e) {
    fail_start_up(e.what(), e.trace());
  } catch (const std::exception& e) {
    fail_start_up(e.what(), {});
  }
  std::fflush(nullptr);
  std::_Exit(0);
}
