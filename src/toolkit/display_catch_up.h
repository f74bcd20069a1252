// Keeps the display server's lag out of the hand-overs' way (X11 only; see
// display_catch_up.cpp). Everywhere else, and whenever it is switched off,
// each call does nothing and Tk behaves as it always does.
#pragma once

#include <tcl.h>

#include <memory>

namespace tk {

#ifdef VELMORA_DISPLAY_CATCH_UP

class DisplayCatchUp {
 public:
  // On the UI thread, once Tk has opened its display.
  explicit DisplayCatchUp(Tcl_Interp* interp);
  ~DisplayCatchUp();
  DisplayCatchUp(const DisplayCatchUp&) = delete;
  DisplayCatchUp& operator=(const DisplayCatchUp&) = delete;

  // Around each handed-over change, on the UI thread.
  void before_change();
  void after_change();
  // Once the handing thread has been let go.
  void after_release();

  struct State;

 private:
  std::unique_ptr<State> state_;  // null: switched off
};

#else

class DisplayCatchUp {
 public:
  explicit DisplayCatchUp(Tcl_Interp*) {}
  void before_change() {}
  void after_change() {}
  void after_release() {}
};

#endif

}  // namespace tk
