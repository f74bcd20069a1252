/*
 * Tests the handing over of work from other threads to the UI thread through perform: whether it
 * runs while a message box is open, in what order, and how a toolkit error gets back to the
 * caller. The test body runs on the UI thread and must keep an event loop turning, through
 * pump_until or a box's nested loop, for a worker's perform to finish. Timers set beforehand act
 * from inside an open box. A separate test expects the process to die when a Tcl object is made or
 * freed on another thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "support/ui_harness.h"

namespace velmora {
namespace {

using namespace velmora::test;

// A thread that keeps handing over increments until told to stop.
struct Counter {
  explicit Counter(tk::UiThread& ui)
      : thread([this, &ui] {
          while (!stop) ui.perform([this] { ++performed; });
          stopped = true;
        }) {}
  // Keeps the event loop turning until the thread has left its loop. Joining straight away could
  // deadlock: the thread may be waiting in perform for the very thread that is blocked in join.
  ~Counter() {
    stop = true;
    pump_until([this] { return stopped.load(); });
    thread.join();
  }
  std::atomic<int> performed{0};
  std::atomic<bool> stop{false}, stopped{false};
  // Declared last, so the counter and flags are initialised before the thread that uses them
  // starts.
  std::thread thread;
};

// Runs `fn` from a timer after `ms`: the only way to act while a box's nested loop runs.
void after(int ms, std::function<void()> fn) {
  // The timer fires after this function has returned, so fn is captured by copy; whatever fn
  // refers to must still be alive then.
  const std::string name = interp().command("later", [fn](int, Tcl_Obj* const*) { fn(); });
  interp().call({"after", ms, name});
}

// Runs `fn` from a timer as soon as `ready` holds, looking every 10 ms.
void once(std::function<bool()> ready, std::function<void()> fn) {
  after(10, [ready, fn] { ready() ? fn() : once(ready, fn); });
}

// Only the checking builds (sanitizers, Debug) carry the check.
TEST(TclObjects, MadeOrFreedOffTheUiThreadStopTheProgram) {
#ifndef VELMORA_THREAD_CHECKS
  GTEST_SKIP() << "a build without thread checks";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  interp();
  EXPECT_DEATH(std::thread([] { tk::Obj made("on the worker"); }).join(),
               "a Tcl object was made off the UI thread");
  EXPECT_DEATH(
      {
        auto* held = new tk::Obj("on the UI thread");
        std::thread([held] { delete held; }).join();
      },
      "a Tcl object was freed off the UI thread");
#endif
}

TEST(HandOver, ServedInsideABoxTheUiThreadOpenedItself) {
  Counter counter(app().ui_thread());
  // Starting at -1 lets the check on before show that the first timer really ran.
  int before = -1, during = -1;
  after(50, [&] {
    before = counter.performed;
    after(300, [&] {
      during = counter.performed - before;
      close_box();
    });
  });
  tk::message_box(interp(), "info", "title", "opened by the UI thread");
  EXPECT_GE(before, 0);
  EXPECT_GT(during, 10);
}

TEST(HandOver, ABoxBeingHandedOverHoldsEveryLaterChangeBack) {
  tk::UiThread& ui = app().ui_thread();
  std::atomic<bool> box_closed{false};
  std::thread boxer([&] {
    ui.perform([] { tk::message_box(interp(), "info", "title", "handed over"); });
    box_closed = true;
  });
  std::unique_ptr<Counter> counter;
  int while_open = -1;
  // The counter starts only once the box is up, so its first request is queued behind the perform
  // that is still showing the box.
  once(box_open, [&] {
    counter = std::make_unique<Counter>(ui);
    after(300, [&] {
      while_open = counter->performed;
      close_box();
    });
  });
  ASSERT_TRUE(pump_until([&] { return box_closed.load(); }));
  boxer.join();
  EXPECT_EQ(while_open, 0);  // the status line stands still under a box
  ASSERT_TRUE(pump_until([&] { return counter->performed > 0; }));
}

TEST(HandOver, InTheOrderMadeWithTheToolkitsErrorBack) {
  tk::UiThread& ui = app().ui_thread();
  // Needs no lock: the lambdas append on the UI thread, which also reads it after the join.
  std::vector<int> order;
  std::atomic<bool> done{false};
  std::string error;
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i) ui.perform([&, i] { order.push_back(i); });
    try {
      ui.perform([] { tk::Widget(interp(), ".no.such.widget").configure({"-text", "x"}); });
    } catch (const tk::Error& e) {
      error = e.what();
    }
    done = true;
  });
  ASSERT_TRUE(pump_until([&] { return done.load(); }));
  worker.join();
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(error, "invalid command name \".no.such.widget\"");
}

TEST(HandOver, NotServedByAnIdleTaskFlush) {
  Counter counter(app().ui_thread());
  ASSERT_TRUE(pump_until([&] { return counter.performed > 0; }));
  // Nothing from here on runs the full event loop, so an increment could only come from one of the
  // 100 idle flushes below.
  const int before = counter.performed;
  for (int i = 0; i < 50; ++i) {
    interp().call({"update", "idletasks"});
    tk::flush_idle_tasks();
  }
  EXPECT_EQ(counter.performed, before);
}

}  // namespace
}  // namespace velmora
