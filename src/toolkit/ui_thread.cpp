#include "toolkit/ui_thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>

#include "toolkit/tk.h"

namespace tk {

// Lives on the handing thread's stack until the change has been performed.
struct UiThread::Pending {
  Pending(void* f, void (*i)(void*)) : fn(f), invoke(i) {}
  void* fn;
  void (*invoke)(void*);
  std::mutex mutex;
  std::condition_variable performed;
  std::atomic<bool> done{false};
  bool failed = false;
  std::string message;
  std::string trace;
};

struct UiThread::Event {
  Tcl_Event header;  // first, so Tcl can treat the block as its own event
  UiThread* owner;
  Pending* pending;
};

int UiThread::serve(Tcl_Event* raw, int flags) {
  auto* event = reinterpret_cast<Event*>(raw);
  UiThread& owner = *event->owner;
  // Returning 0 leaves the event queued for a later, fuller loop.
  if (!(flags & TCL_FILE_EVENTS) || owner.busy_) return 0;
  Pending& pending = *event->pending;
  owner.busy_ = true;
  bool failed = false;
  std::string message, trace;
  try {
    pending.invoke(pending.fn);
  } catch (const Error& e) {
    failed = true;
    message = e.what();
    trace = e.trace();
  } catch (const std::exception& e) {
    failed = true;
    message = e.what();
  } catch (...) {
    failed = true;
    message = "unknown C++ exception";
  }
  owner.busy_ = false;
  std::lock_guard lock(pending.mutex);  // notify under the lock: the waiter owns `pending`
  pending.failed = failed;
  pending.message = std::move(message);
  pending.trace = std::move(trace);
  pending.done.store(true, std::memory_order_release);
  pending.performed.notify_one();
  return 1;
}

void UiThread::perform_ref(void* fn, void (*invoke)(void*)) {
  if (on_ui_thread()) {
    invoke(fn);
    return;
  }
  Pending pending(fn, invoke);
  auto* event = reinterpret_cast<Event*>(ckalloc(sizeof(Event)));
  event->header.proc = serve;
  event->header.nextPtr = nullptr;
  event->owner = this;
  event->pending = &pending;
  Tcl_ThreadQueueEvent(ui_, &event->header, TCL_QUEUE_TAIL);
  Tcl_ThreadAlert(ui_);
  // A refresh is served within tens of microseconds: waiting that long
  // awake saves the handing thread a sleep and a wake-up.
  const auto spin_until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
  while (!pending.done.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < spin_until)
    __builtin_ia32_pause();
  std::unique_lock lock(pending.mutex);
  pending.performed.wait(lock, [&] { return pending.done.load(std::memory_order_relaxed); });
  if (pending.failed) throw Error(pending.message, pending.trace);
}

}  // namespace tk
