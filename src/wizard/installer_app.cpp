#include "wizard/installer_app.h"

namespace velmora {

InstallerApp::InstallerApp(tk::Widget root_window)
    : root(std::move(root_window)), ui_(root.interp().raw()) {
  current_step = 0;
  install_path.store("");
  stop_animation.store(std::make_shared<std::atomic<bool>>(false));
  steps_labels = {};
  back_btn = next_btn = cancel_btn = lang_combo = tk::Widget();

  // The Tcl side of each handler is made once; pages rebuilt later reuse it.
  tk::Interp& in = interp();
  commands_.prev_step = in.command("prev_step", [this](int, Tcl_Obj* const*) { prev_step(); });
  commands_.next_step = in.command("next_step", [this](int, Tcl_Obj* const*) { next_step(); });
  commands_.quit = in.command("quit", [&in](int, Tcl_Obj* const*) { in.quit(); });
  commands_.lang_selected =
      in.command("on_lang_selected", [this](int, Tcl_Obj* const*) { on_lang_selected(); });
  commands_.select_folder =
      in.command("select_folder", [this](int, Tcl_Obj* const*) { select_folder(); });
  commands_.start_downloads =
      in.command("start_downloads", [this](int, Tcl_Obj* const*) { start_downloads(); });

  in.call({"wm", "geometry", root.path(), "720x480"});
  in.call({"wm", "resizable", root.path(), 0, 0});
  create_layout();
  show_step(0);
}

}  // namespace velmora
