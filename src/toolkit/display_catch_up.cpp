// Why this exists: Tk wraps each font measurement and each text drawing in an
// X error handler, and at every tenth removal of one it checks whether the
// server has processed all that was sent; if not, it waits with XSync. A
// progress refresh sends its drawing just before such a check, so the check
// nearly always waits, and with the drawing of several refreshes still in
// Xlib's buffer each wait costs a few refreshes' time. So after each change
// the server is asked for an event, the request goes out once the handing
// thread is free again, and when the event is back (the server has caught
// up) the removals that Tk still counts toward its tenth are made with
// throw-away handlers: Tk's own check then finds nothing owed. Tk's count is
// private (TkDisplay.deleteCount), so this runs only with the very Tk release
// it was compiled against.
#include "toolkit/display_catch_up.h"

#include <tk.h>

#include "tkInt.h"
// After Tk's headers: Xlibint.h defines min and max as macros.
#include <X11/Xatom.h>
#include <X11/Xlibint.h>
#undef min
#undef max

#include <chrono>
#include <cstring>

#include "toolkit/cpu_relax.h"

namespace tk {

namespace {

using Clock = std::chrono::steady_clock;

// Tk_DeleteErrorHandler collects, and may wait, at every tenth removal.
constexpr int kCollectEvery = 10;
// Past this a change stops waiting for the server and leaves it to Tk's XSync.
constexpr auto kWaitLimit = std::chrono::microseconds(1000);

}  // namespace

struct DisplayCatchUp::State {
  Display* display = nullptr;
  TkDisplay* tk_display = nullptr;
  Window window = None;        // ours, never mapped; its property changes are the events asked for
  unsigned long asked = 0;     // serial of the last request answered by such an event
  bool unflushed = false;
  int count_before = 0;        // Tk's count when the current change began
  int last_removals = 3;       // what the previous change removed

  bool caught_up() const { return LastKnownRequestProcessed(display) >= NextRequest(display) - 1; }

  void read_arrived() {
    // XEventsQueued reads nothing while Xlib's queue already holds an event.
    LockDisplay(display);
    _XEventsQueued(display, QueuedAfterReading);
    UnlockDisplay(display);
  }

  void ask() {
    static const unsigned char nothing = 0;
    XChangeProperty(display, window, XA_INTEGER, XA_INTEGER, 8, PropModeReplace, &nothing, 0);
    asked = NextRequest(display) - 1;
    unflushed = true;
  }

  // Only once the server has caught up, or Tk's tenth removal would wait.
  void settle() {
    for (int count = tk_display->deleteCount; count > 0 && count < kCollectEvery; ++count)
      Tk_DeleteErrorHandler(Tk_CreateErrorHandler(display, -1, -1, -1, nullptr, nullptr));
  }

  static int on_event(ClientData self, XEvent* event) {
    auto& state = *static_cast<State*>(self);
    if (event->type != PropertyNotify || event->xany.display != state.display ||
        event->xproperty.window != state.window)
      return 0;
    if (state.caught_up()) state.settle();
    return 1;  // nobody else's business
  }
};

DisplayCatchUp::DisplayCatchUp(Tcl_Interp* interp) {
  const char* running = Tcl_GetVar(interp, "tk_patchLevel", TCL_GLOBAL_ONLY);
  if (!running || std::strcmp(running, TK_PATCH_LEVEL) != 0) return;
  Tk_Window main = Tk_MainWindow(interp);
  if (!main) {
    Tcl_ResetResult(interp);
    return;
  }
  auto state = std::make_unique<State>();
  state->display = Tk_Display(main);
  state->tk_display = reinterpret_cast<TkWindow*>(main)->dispPtr;
  const int count = state->tk_display->deleteCount;
  if (state->tk_display->display != state->display || count < 0 || count >= kCollectEvery) return;
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  state->window = XCreateWindow(state->display, RootWindow(state->display, Tk_ScreenNumber(main)), 0, 0, 1, 1,
                                0, 0, InputOnly, CopyFromParent, CWEventMask, &attributes);
  Tk_CreateGenericHandler(State::on_event, state.get());
  state_ = std::move(state);
}

DisplayCatchUp::~DisplayCatchUp() {
  if (!state_) return;
  Tk_DeleteGenericHandler(State::on_event, state_.get());
  XDestroyWindow(state_->display, state_->window);
}

void DisplayCatchUp::before_change() {
  if (!state_) return;
  State& s = *state_;
  const int count = s.tk_display->deleteCount;
  // Only a change that would reach the tenth removal needs the server caught
  // up; it waits for that here rather than in XSync.
  if (count != 0 && count + s.last_removals >= kCollectEvery) {
    s.read_arrived();
    if (!s.caught_up()) {
      if (s.asked < NextRequest(s.display) - 1) s.ask();
      if (s.unflushed) after_release();
      const auto until = Clock::now() + kWaitLimit;
      do {
        cpu_relax();
        s.read_arrived();
      } while (!s.caught_up() && Clock::now() < until);
    }
    if (s.caught_up()) s.settle();
  }
  s.count_before = s.tk_display->deleteCount;
}

void DisplayCatchUp::after_change() {
  if (!state_) return;
  State& s = *state_;
  const int count = s.tk_display->deleteCount;
  s.last_removals = count >= s.count_before ? count - s.count_before : kCollectEvery - s.count_before + count;
  if (s.asked < NextRequest(s.display) - 1) s.ask();
}

void DisplayCatchUp::after_release() {
  if (!state_ || !state_->unflushed) return;
  XFlush(state_->display);
  state_->unflushed = false;
}

}  // namespace tk
