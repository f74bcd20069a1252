/*
 * Builds the six wizard pages, one at a time, inside a single shared content area. A change of
 * step goes through show_step, which clears the old page and calls one builder. Builders read
 * their texts from the current language table as they run, so a page shows another language only
 * once it is built again. What must outlast a page is kept outside its widgets: select_folder
 * stores the folder in install_path, and the destination and installation pages load it from
 * there.
 */
#include <chrono>
#include <filesystem>
#include <thread>

#include "download/download_list.h"
#include "wizard/catalogue.h"
#include "wizard/installer_app.h"

namespace velmora {

// An index without a sidebar label makes at() throw while the old page still stands, though by
// then the highlight has been cleared. A negative index ends the same way, since the cast turns it
// into a huge one.
void InstallerApp::show_step(int index) {
  for (const tk::Widget& label : steps_labels) label.configure({"-bg", "#e6e6e6", "-fg", "#333"});
  steps_labels.at(static_cast<std::size_t>(index)).configure({"-bg", "#c9daf8", "-fg", "black"});
  for (const tk::Widget& child : content.children()) child.destroy();
  // A page's variables go with its widgets; the handles stay, naming nothing.
  agree_var.unset();
  path_var.unset();
  // Must be set before the switch: build_installation calls show_step again from inside it, and an
  // assignment afterwards would put 4 back over the 5 or 2 set there.
  current_step = index;
  update_buttons_state();
  switch (index) {
    case 0: build_introduction(); break;
    case 1: build_terms(); break;
    case 2: build_destination(); break;
    case 3: build_download(); break;
    case 4: build_installation(); break;
    case 5: build_summary(); break;
    default: break;
  }
}

void InstallerApp::build_introduction() {
  content.child("label", {"-text", tr("welcome"), "-font", tk::font("Segoe UI", 12, "bold"), "-bg", "white"})
      .pack({"-pady", 60});
}

void InstallerApp::build_terms() {
  content.child("label", {"-text", tr("terms_title"), "-font", tk::font("Segoe UI", 11, "bold"), "-bg", "white"})
      .pack({"-pady", 10});
  tk::Widget terms = content.child(
      "text", {"-wrap", "word", "-height", 10, "-bg", "white", "-relief", "solid", "-borderwidth", 1});
  std::string joined;
  const std::vector<std::string>& terms_lines = lines(*T.load(), "terms_lines");
  for (std::size_t i = 0; i < terms_lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += terms_lines[i];
  }
  // Inserted before the widget is disabled, because a disabled Tk text ignores insert.
  terms.call({"insert", "1.0", joined});
  terms.configure({"-state", "disabled"});
  terms.pack({"-padx", 20, "-pady", 10, "-fill", "x"});
  // Starts at 0 on every build, so coming back to this page shows the box unticked.
  agree_var = tk::Var(interp(), tk::Obj(0));
  content.child("ttk::checkbutton", {"-text", tr("agree_terms"), "-variable", agree_var.name()})
      .pack({"-pady", 10});
}

void InstallerApp::build_destination() {
  content.child("label", {"-text", tr("destination_label"), "-font", tk::font("Segoe UI", 11, "bold"),
                          "-bg", "white"})
      .pack({"-pady", 10});
  // Filled from install_path, so a folder chosen earlier shows again when the page is rebuilt.
  path_var = tk::Var(interp(), tk::Obj::from_native_path(*install_path.load()));
  content.child("ttk::entry", {"-textvariable", path_var.name(), "-width", 50}).pack({"-pady", 5});
  content.child("ttk::button", {"-text", tr("choose_folder"), "-command", commands_.select_folder})
      .pack({"-pady", 5});
}

void InstallerApp::select_folder() {
  // As the chooser read it from the disk, or it names another folder.
  const std::string folder = interp().call({"tk_chooseDirectory"}).native_path();
  // Tk returns an empty string when the chooser is cancelled; the earlier choice then stays.
  if (folder.empty()) return;
  install_path.store(folder);
  try {
    path_var.set(tk::Obj::from_native_path(folder));
  } catch (const std::exception&) {
    // The entry only mirrors the choice; the choice itself stands.
  }
}

// The widgets a run updates are kept in members. Rebuilding the page mid-run points them at the
// new widgets, so the run carries on there; once the page is left they name destroyed widgets, and
// calls on them fail.
void InstallerApp::build_download() {
  content.child("label", {"-text", tr("download_title"), "-font", tk::font("Segoe UI", 12, "bold"), "-bg", "white"})
      .pack({"-pady", 10});
  download_info = content.child(
      "label", {"-text", tr("download_ready"), "-bg", "white", "-font", tk::font("Segoe UI", 10)});
  download_info.pack({"-pady", 10});
  progress_frame = content.child("frame", {"-bg", "white"});
  progress_frame.pack({"-pady", 5});
  file_label = progress_frame.child(
      "label", {"-text", tr("empty"), "-bg", "white", "-font", tk::font("Segoe UI", 10, "bold")});
  // A two-value pady is the space above, then below: here 0 and 2.
  file_label.pack({"-pady", tk::Obj::list({0, 2})});
  progress = progress_frame.child("ttk::progressbar", {"-length", 420, "-mode", "determinate"});
  progress.pack();
  progress_percent = progress_frame.child(
      "label", {"-text", tr("empty"), "-font", tk::font("Segoe UI", 9), "-bg", "white"});
  progress_percent.pack({"-pady", tk::Obj::list({2, 0})});
  global_label = content.child("label", {"-text", fill(tr("progress_total_template"), fmt::arg("percent", 0)),
                                         "-bg", "white", "-font", tk::font("Segoe UI", 10, "bold")});
  global_label.pack({"-pady", tk::Obj::list({10, 5})});
  time_label = content.child("label", {"-text", tr("empty"), "-bg", "white", "-font",
                                       tk::font("Segoe UI", 9, "italic"), "-fg", "gray"});
  time_label.pack({"-pady", 5});
  download_btn =
      content.child("ttk::button", {"-text", tr("start_download"), "-command", commands_.start_downloads});
  download_btn.pack({"-pady", 25});
  // One run at a time. Next stays as the step sets it: leaving mid-run is the user's call.
  if (start_held_) download_btn.configure({"-state", "disabled"});
}

void InstallerApp::build_installation() {
  content.child("label", {"-text", tr("installing_label"), "-font", tk::font("Segoe UI", 11, "bold"),
                          "-bg", "white"})
      .pack({"-pady", 20});
  tk::Widget bar = content.child("ttk::progressbar", {"-mode", "determinate", "-length", 300});
  bar.pack({"-pady", 30});
  // Runs the bar from 1 to 100 in at least one second (100 passes of 10 ms). The idletasks update
  // redraws it without handling input, so clicks wait until the builder is done.
  for (int pass = 0; pass < 100; ++pass) {
    bar.configure({"-value", pass + 1});
    interp().call({"update", "idletasks"});
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One loaded value serves both the check and the folder creation, even if install_path is
  // replaced in between.
  const auto destination = install_path.load();
  if (destination->empty()) {
    tk::message_box(interp(), "error", tr("invalid_file_title"), tr("warn_select_install_folder"));
    // This destroys the page being built, bar included, so nothing may touch its widgets
    // afterwards.
    show_step(2);
    return;
  }
  // Folders that already exist are accepted; a failure throws, and the summary is not reached.
  std::filesystem::create_directories(join_path({*destination, LIB_NAME, INSTRUMENTS_SUBFOLDER}));
  show_step(5);
}

void InstallerApp::build_summary() {
  content.child("label", {"-text", tr("summary_title"), "-font", tk::font("Segoe UI", 12, "bold"), "-bg", "white"})
      .pack({"-pady", 30});
  content.child("ttk::button", {"-text", tr("close"), "-command", commands_.quit}).pack({"-pady", 20});
}

}  // namespace velmora
