/*
 * Keeps one Tcl interpreter and one wizard per process, both built on first use, and lets tests
 * drive them. A Tcl script loaded with the interpreter answers Tk's own dialogs from `after`
 * timers, while the C++ functions set its variables, start its procedures and read back what it
 * recorded. Timers and wizard callbacks run while events are processed, so a test has to pump the
 * loop, or sit in a dialog's own loop, before it sees a result.
 */
#include "support/ui_harness.h"

#include <chrono>
#include <thread>

#include "wizard/catalogue.h"

namespace velmora::test {

namespace {

// A box is recorded before OK is pressed, as pressing it ends the window that holds the texts.
// `seen` is keyed by path and window id: the same box counts once, while a later box at the same
// path gets a new entry. `confirm` repeats every 50 ms until the chooser is gone, so an OK that
// leaves it open is pressed again.
constexpr const char* kDriver = R"tcl(
namespace eval ::test {
  variable boxes {}
  variable hold 0
  proc watch {} {
    variable hold
    if {!$hold && [winfo exists .__tk__messagebox]} {
      record
      .__tk__messagebox.ok invoke
    }
    after 20 ::test::watch
  }
  proc record {} {
    variable boxes
    set w .__tk__messagebox
    if {[info exists ::test::seen($w,[winfo id $w])]} return
    set ::test::seen($w,[winfo id $w]) 1
    lappend boxes [list [wm title $w] [$w.msg cget -text] [$w.bitmap cget -image]]
  }
  proc choose {folder} {
    if {![winfo exists .__tk_choosedir]} { after 20 [list ::test::choose $folder]; return }
    if {$folder eq ""} { .__tk_choosedir.contents.f2.cancel invoke; return }
    upvar #0 ::tk::dialog::file::__tk_choosedir data
    $data(ent) delete 0 end
    $data(ent) insert 0 $folder
    .__tk_choosedir.contents.f2.ok invoke
    after 50 [list ::test::confirm $folder]
  }
  proc confirm {folder} {
    if {![winfo exists .__tk_choosedir]} return
    upvar #0 ::tk::dialog::file::__tk_choosedir data
    $data(ent) delete 0 end
    $data(ent) insert 0 $folder
    .__tk_choosedir.contents.f2.ok invoke
    after 50 [list ::test::confirm $folder]
  }
}
)tcl";

tk::Interp* g_interp = nullptr;
InstallerApp* g_app = nullptr;

}  // namespace

tk::Interp& interp() {
  if (!g_interp) {
    g_interp = new tk::Interp("velmora-tests");
    g_interp->call({"eval", kDriver});
  }
  return *g_interp;
}

InstallerApp& app() {
  if (!g_app) {
    lang = "pt";
    T.store(&language_table(lang));
    g_app = new InstallerApp(tk::Widget(interp(), "."));
    pump_for(0.05);
  }
  return *g_app;
}

std::string tcl(const std::string& script) { return interp().call({"eval", script}).str(); }

bool pump_until(const std::function<bool()>& done, double timeout_s) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Zero means that no event was ready; the short sleep then keeps the loop from spinning. The
    // deadline is looked at between events, so a handler that runs long delays the timeout.
    if (!Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void pump_for(double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The extra second keeps the pump's own timeout from ending the wait early: 0.05 s of pumping
  // has its timeout at 1.05 s.
  pump_until([&] { return std::chrono::steady_clock::now() >= until; }, seconds + 1);
}

void watch_boxes() { tcl("after 20 ::test::watch"); }
void hold_boxes(bool hold) { tcl(hold ? "set ::test::hold 1" : "set ::test::hold 0"); }
bool box_open() { return tcl("winfo exists .__tk__messagebox") == "1"; }
// Needs an open box. A held box is skipped by the watcher, so it is recorded here before it goes.
void close_box() { tcl("::test::record; .__tk__messagebox.ok invoke"); }

std::vector<Box> boxes() {
  tk::Obj list = interp().call({"set", "::test::boxes"});
  int count = 0;
  Tcl_Obj** items = nullptr;
  // The element pointers belong to the list object, so `list` has to outlive the loop.
  Tcl_ListObjGetElements(nullptr, list.get(), &count, &items);
  std::vector<Box> result;
  for (int i = 0; i < count; ++i) {
    int n = 0;
    Tcl_Obj** fields = nullptr;
    Tcl_ListObjGetElements(nullptr, items[i], &n, &fields);
    if (n == 3)
      result.push_back({tk::Obj(fields[0]).str(), tk::Obj(fields[1]).str(), tk::Obj(fields[2]).str()});
  }
  return result;
}

void answer_chooser(const std::string& folder) { answer_chooser_obj(tk::Obj::from_native_path(folder)); }

// Returns at once, so it can be called before the chooser opens; `choose` looks again every 20 ms
// until it does. Building the command as a list keeps a folder name with spaces or brackets one
// argument.
void answer_chooser_obj(const tk::Obj& folder) {
  interp().call({"after", 20, tk::Obj::list({"::test::choose", folder})});
}

std::string text_of(const tk::Widget& widget) { return widget.cget("-text").str(); }
std::string option(const tk::Widget& widget, const char* name) { return widget.cget(name).str(); }

std::vector<std::string> child_classes(const tk::Widget& widget) {
  std::vector<std::string> result;
  for (const tk::Widget& child : widget.children())
    result.push_back(interp().call({"winfo", "class", child.path()}).str());
  return result;
}

}  // namespace velmora::test
