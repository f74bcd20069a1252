// The installer with a test's own download list and CA: presses Start, then
// Cancel once the first bytes are on disk, and ends as the installer does.
// With "to-end" it presses Cancel only once the file has its final name, and
// OK on the completion box, whose own loop would hold the end back.
// usage: download_probe CA_FILE URL DESTINATION [to-end]
#include <sys/stat.h>

#include <string>

#include "download/download_list.h"
#include "wizard/installer_app.h"

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "to-end")) return 2;
  const bool to_end = argc == 5;
  static std::vector<velmora::DownloadEntry> list{{"Shimmer.nkx", argv[2]}};
  static const std::string watched = velmora::join_path(
      {argv[3], velmora::LIB_NAME, velmora::SAMPLES_SUBFOLDER, to_end ? "Shimmer.nkx" : "Shimmer.nkx.part"});
  velmora::run_installer(argv[0], [&](velmora::InstallerApp& app) {
    app.transfer_options.ca_file = argv[1];
    app.download_list = list;
    app.install_path.store(argv[3]);
    app.show_step(3);
    tk::Interp& interp = app.root.interp();
    static std::string poll;
    poll = interp.command("poll", [&app, &interp, to_end](int, Tcl_Obj* const*) {
      struct stat info {};
      if (stat(watched.c_str(), &info) == 0 && (to_end || info.st_size > 0)) {
        app.cancel_btn.call({"invoke"});
        if (interp.call({"winfo", "exists", ".__tk__messagebox"}).str() == "1")
          interp.call({".__tk__messagebox.ok", "invoke"});
      } else {
        interp.call({"after", 20, poll});
      }
    });
    interp.call({"after", 0, app.download_btn.path() + " invoke"});
    interp.call({"after", 20, poll});
  });
}
