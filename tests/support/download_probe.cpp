// The installer with a test's own download list and CA: presses Start, then
// Cancel once the first bytes are on disk, and ends as the installer does.
// With "to-end" it presses Cancel only once the file has its final name, and
// OK on the completion box, whose own loop would hold the end back.
// With "boxes" it writes every message box to standard output, its title,
// text and icon each ended by a NUL, closes it with OK, and presses Cancel
// once no run is going. "unprivileged" does the same as nobody (when started
// as root), from the moment its window is up.
// usage: download_probe CA_FILE URL DESTINATION [to-end|boxes|unprivileged]
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "download/download_list.h"
#include "wizard/installer_app.h"

namespace {

// Root may write anything; the checks that matter to a user need a user.
void become_nobody() {
  if (geteuid() != 0) return;
  const passwd* nobody = getpwnam("nobody");
  if (!nobody || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) {
    std::perror("cannot become nobody");
    std::_Exit(3);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 5 ? argv[4] : "";
  if (argc != 4 && !(argc == 5 && (mode == "to-end" || mode == "boxes" || mode == "unprivileged"))) return 2;
  const bool to_end = mode == "to-end";
  const bool unprivileged = mode == "unprivileged";
  const bool report = mode == "boxes" || unprivileged;
  static std::vector<velmora::DownloadEntry> list{{"Shimmer.nkx", argv[2]}};
  static const std::string watched = velmora::join_path(
      {argv[3], velmora::LIB_NAME, velmora::SAMPLES_SUBFOLDER, to_end ? "Shimmer.nkx" : "Shimmer.nkx.part"});
  velmora::run_installer(argv[0], [&](velmora::InstallerApp& app) {
    app.transfer_options.ca_file = argv[1];
    app.download_list = list;
    app.install_path.store(argv[3]);
    app.show_step(3);
    if (unprivileged) become_nobody();
    tk::Interp& interp = app.root.interp();
    static std::string poll;
    poll = interp.command("poll", [&app, &interp, to_end, report](int, Tcl_Obj* const*) {
      const auto box_open = [&] { return interp.call({"winfo", "exists", ".__tk__messagebox"}).str() == "1"; };
      if (report) {
        if (box_open()) {
          const std::string title = interp.call({"wm", "title", ".__tk__messagebox"}).str();
          const std::string text = interp.call({".__tk__messagebox.msg", "cget", "-text"}).str();
          const std::string icon = interp.call({".__tk__messagebox.bitmap", "cget", "-image"}).str();
          for (const std::string* field : {&title, &text, &icon})
            if (std::fwrite(field->c_str(), 1, field->size() + 1, stdout) != field->size() + 1) std::_Exit(4);
          if (std::fflush(stdout) != 0) std::_Exit(4);
          interp.call({".__tk__messagebox.ok", "invoke"});
        } else if (!app.download_running()) {
          app.cancel_btn.call({"invoke"});
          return;
        }
        interp.call({"after", 20, poll});
        return;
      }
      struct stat info {};
      if (stat(watched.c_str(), &info) == 0 && (to_end || info.st_size > 0)) {
        app.cancel_btn.call({"invoke"});
        if (box_open()) interp.call({".__tk__messagebox.ok", "invoke"});
      } else {
        interp.call({"after", 20, poll});
      }
    });
    interp.call({"after", 0, app.download_btn.path(), "invoke"});
    interp.call({"after", 20, poll});
  });
}
