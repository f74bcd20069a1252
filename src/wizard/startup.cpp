#include <cstdio>
#include <cstdlib>
#include <exception>

#include "wizard/catalogue.h"
#include "wizard/installer_app.h"

namespace velmora {

namespace {

[[noreturn]] void fail_start_up(const char* step, const char* what, const std::string& trace) {
  std::fprintf(stderr, "velmora-installer: start-up failed while %s: %s\n", step, what);
  if (!trace.empty() && trace != what) std::fprintf(stderr, "%s\n", trace.c_str());
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace

void run_installer(const char* argv0, const std::function<void(InstallerApp&)>& prepare) {
  // libcurl is loaded and started with the first download, off the way to the
  // first window. No thread starts before that window is up either: once a
  // process has a second thread, glibc locks every getc, and Xlib reads its
  // Compose table with getc while Tk opens the input method.
  const char* step = "choosing the language";
  try {
    lang = "pt";
    T.store(&language_table(lang));
    // The interpreter and the wizard live until the process ends: nothing is
    // torn down, so a worker blocked in a hand-over never meets freed state.
    step = "creating the root window";
    auto* interp = new tk::Interp(argv0);
    tk::Widget root(*interp, ".");
    step = "building the wizard";
    auto* app = new InstallerApp(root);
    step = "setting the window title";
    interp->call({"wm", "title", root.path(), text_or(*T.load(), "app_title", "Installer")});
    step = "preparing the run";
    if (prepare) prepare(*app);
    step = "running the event loop";
    interp->run();
  } catch (const tk::Error& e) {
    fail_start_up(step, e.what(), e.trace());
  } catch (const std::exception& e) {
    fail_start_up(step, e.what(), {});
  }
  // At once: no destructors, no waiting for a download that may be running.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace velmora
