/*
 * Handles Back and Next: each handler checks whether the move is allowed and leaves the page
 * change to show_step, which calls update_buttons_state once current_step is set.
 */
#include "wizard/catalogue.h"
#include "wizard/installer_app.h"

namespace velmora {

void InstallerApp::update_buttons_state() {
  try {
    back_btn.configure({"-state", current_step > 0 ? "normal" : "disabled"});
    next_btn.configure({"-state", current_step == 4 || current_step == 5 ? "disabled" : "normal"});
  } catch (const std::exception&) {
    // Buttons that do not exist yet have no state to show.
  }
}

void InstallerApp::next_step() {
  // agree_var stays null until build_terms has run, so null counts as not accepted.
  if (current_step == 1 && (agree_var.null() || !agree_var.get_bool())) {
    tk::message_box(interp(), "warning", tr("warn_title"), tr("warn_must_accept_terms"));
    return;
  }
  if (current_step < static_cast<int>(steps.size()) - 1) show_step(current_step + 1);
}

void InstallerApp::prev_step() {
  if (current_step > 0) show_step(current_step - 1);
}

}  // namespace velmora
