// Hand-over of widget changes from other threads to the user-interface thread.
#pragma once

#include <tcl.h>

#include <atomic>
#include <mutex>
#include <type_traits>

#include "toolkit/display_catch_up.h"

namespace tk {

// Changes are performed on the UI thread one at a time, in the order they
// were handed over; the handing thread waits and gets the failure back as
// tk::Error. A change being performed (say a message box with its own nested
// loop) holds every later one back. Changes are served only by full event
// loops, never by an idle-task flush.
class UiThread {
 public:
  // Made on the UI thread, once `interp` has Tk: it becomes an event source
  // of that thread's loop.
  explicit UiThread(Tcl_Interp* interp);
  ~UiThread();
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;

  bool on_ui_thread() const { return Tcl_GetCurrentThread() == ui_; }

  template <class Change>
  void perform(Change&& change) {
    using Fn = std::remove_reference_t<Change>;
    perform_ref(&change, [](void* fn) { (*static_cast<Fn*>(fn))(); });
  }

 private:
  struct Pending;
  struct Event;
  static void setup(ClientData self, int flags);
  static void check(ClientData self, int flags);
  static int serve(Tcl_Event* event, int flags);
  bool ready(int flags) const;
  Pending* take();
  void run(Pending& pending);
  void perform_ref(void* fn, void (*invoke)(void*));

  Tcl_ThreadId ui_;
  std::mutex mutex_;  // guards the queue
  Pending* head_ = nullptr;
  Pending* tail_ = nullptr;
  std::atomic<bool> waiting_{false};  // the queue is not empty
  // Touched on the UI thread only.
  bool busy_ = false;
  bool event_queued_ = false;
  DisplayCatchUp catch_up_;
};

}  // namespace tk
