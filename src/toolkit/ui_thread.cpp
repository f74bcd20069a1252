#include "toolkit/ui_thread.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <string>

#include "toolkit/cpu_relax.h"
#include "toolkit/tk.h"

namespace tk {

namespace {

using Clock = std::chrono::steady_clock;

// Each side stays awake, rather than sleep and pay this machine's slow
// wake-up, for about as long as the other side's part of a download's piece
// takes: the UI thread for the worker's transfer and write (measured: 99th
// percentile 80-150 us), the worker for its refresh to be performed (99th
// percentile 80-120 us, 230-250 us when Tk waits for the display server).
constexpr auto kServeSpin = std::chrono::microseconds(300);
constexpr auto kWaitSpin = std::chrono::microseconds(300);
// How long the UI thread may serve hand-overs back to back before it lets the
// rest of its loop (input, timers) have a turn.
constexpr auto kBatch = std::chrono::milliseconds(2);

template <class Done>
bool spin_until(Clock::duration spin, Done done) {
  const auto until = Clock::now() + spin;
  while (!done()) {
    if (Clock::now() >= until) return false;
    cpu_relax();
  }
  return true;
}

}  // namespace

// Lives on the handing thread's stack until the change has been performed.
struct UiThread::Pending {
  Pending(void* f, void (*i)(void*)) : fn(f), invoke(i) {}
  void* fn;
  void (*invoke)(void*);
  Pending* next = nullptr;
  std::mutex mutex;
  std::condition_variable performed;
  std::atomic<bool> done{false};
  bool failed = false;
  Failure failure;
};

struct UiThread::Event {
  Tcl_Event header;  // first, so Tcl can treat the block as its own event
  UiThread* owner;
};

UiThread::UiThread(Tcl_Interp* interp) : ui_(Tcl_GetCurrentThread()), catch_up_(interp) {
  Tcl_CreateEventSource(setup, check, this);
}

UiThread::~UiThread() { Tcl_DeleteEventSource(setup, check, this); }

bool UiThread::ready(int flags) const {
  return (flags & TCL_FILE_EVENTS) && !busy_ && waiting_.load(std::memory_order_acquire);
}

void UiThread::setup(ClientData self, int flags) {
  if (!static_cast<UiThread*>(self)->ready(flags)) return;
  Tcl_Time now{0, 0};
  Tcl_SetMaxBlockTime(&now);
}

void UiThread::check(ClientData self, int flags) {
  auto& owner = *static_cast<UiThread*>(self);
  if (!owner.ready(flags) || owner.event_queued_) return;
  auto* event = reinterpret_cast<Event*>(ckalloc(sizeof(Event)));
  event->header.proc = serve;
  event->header.nextPtr = nullptr;
  event->owner = &owner;
  owner.event_queued_ = true;
  Tcl_QueueEvent(&event->header, TCL_QUEUE_TAIL);
}

UiThread::Pending* UiThread::take() {
  std::lock_guard lock(mutex_);
  Pending* pending = head_;
  if (pending) {
    head_ = pending->next;
    if (!head_) {
      tail_ = nullptr;
      waiting_.store(false, std::memory_order_relaxed);
    }
  }
  return pending;
}

void UiThread::run(Pending& pending) {
  catch_up_.before_change();
  busy_ = true;
  bool failed = false;
  Failure failure;
  try {
    pending.invoke(pending.fn);
  } catch (...) {
    failed = true;
    failure = current_failure();
  }
  busy_ = false;
  catch_up_.after_change();
  {
    std::lock_guard lock(pending.mutex);  // notify under the lock: the waiter owns `pending`
    pending.failed = failed;
    pending.failure = std::move(failure);
    pending.done.store(true, std::memory_order_release);
    pending.performed.notify_one();
  }
  catch_up_.after_release();
}

int UiThread::serve(Tcl_Event* raw, int flags) {
  UiThread& owner = *reinterpret_cast<Event*>(raw)->owner;
  // Returning 0 leaves the event queued for a later, fuller loop.
  if (!(flags & TCL_FILE_EVENTS) || owner.busy_) return 0;
  owner.event_queued_ = false;
  const auto until = Clock::now() + kBatch;
  while (Clock::now() < until) {
    Pending* pending = owner.take();
    if (!pending) {
      if (!spin_until(kServeSpin, [&] { return owner.waiting_.load(std::memory_order_acquire); })) break;
      continue;
    }
    owner.run(*pending);
  }
  return 1;
}

void UiThread::perform_ref(void* fn, void (*invoke)(void*)) {
  if (on_ui_thread()) {
    invoke(fn);
    return;
  }
  Pending pending(fn, invoke);
  {
    std::lock_guard lock(mutex_);
    (tail_ ? tail_->next : head_) = &pending;
    tail_ = &pending;
    waiting_.store(true, std::memory_order_release);
  }
  Tcl_ThreadAlert(ui_);
  spin_until(kWaitSpin, [&] { return pending.done.load(std::memory_order_acquire); });
  // Taken even when the spin saw it done: `pending` may not go while the UI
  // thread still holds its lock to notify.
  std::unique_lock lock(pending.mutex);
  pending.performed.wait(lock, [&] { return pending.done.load(std::memory_order_relaxed); });
  if (pending.failed) throw Error(pending.failure.message, pending.failure.trace);
}

}  // namespace tk
