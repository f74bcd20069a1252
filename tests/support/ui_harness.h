// A real Tk and the real wizard, one of each per test process.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "toolkit/tk.h"
#include "wizard/installer_app.h"

namespace velmora::test {

tk::Interp& interp();
// Builds the wizard on first use; it lives until the process ends.
InstallerApp& app();

// Test-only Tcl, for driving the toolkit's own dialogs.
std::string tcl(const std::string& script);

// Runs the event loop until `done` holds; false after `timeout_s`.
bool pump_until(const std::function<bool()>& done, double timeout_s = 20);
void pump_for(double seconds);

struct Box {
  std::string title, message, icon;
};
// From now on every message box that opens is recorded and, unless held, closed with OK.
void watch_boxes();
void hold_boxes(bool hold);
std::vector<Box> boxes();
bool box_open();
void close_box();

// Answers the next directory chooser with `folder`, a name on the disk, as a
// user would browse to it; cancels it when empty.
void answer_chooser(const std::string& folder);
// The same with a folder name as Tcl holds it.
void answer_chooser_obj(const tk::Obj& folder);

std::string text_of(const tk::Widget& widget);
std::string option(const tk::Widget& widget, const char* name);
std::vector<std::string> child_classes(const tk::Widget& widget);

}  // namespace velmora::test
