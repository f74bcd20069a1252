// Figures 3 and 4: the progress refreshes that the window's downloads made,
// and one refresh round trip to the UI thread beside an empty hand-over.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "bench_support.h"
#include "download/progress_display.h"
#include "download/wall_clock.h"
#include "support/ui_harness.h"
#include "wizard/installer_app.h"

namespace velmora::bench {

namespace {

constexpr int kRefreshes = 20000;
// With kRefreshes at 20000 this is 163,840,000 bytes, the count the last step reports, so the
// timed refreshes run from the first piece up to a full file.
constexpr std::int64_t kRefreshedBytes = static_cast<std::int64_t>(kRefreshes) * 8192;

struct RoundTrips {
  double median_us = 0, p90_us = 0;
};

// On a thread of its own, `prepare()` makes the step and `step(i)` is timed
// kRefreshes times, while this thread's loop performs the hand-overs.
template <class Prepare>
RoundTrips time_from_thread(Prepare prepare, const char* what) {
  // Sized before the thread starts, so storing a sample allocates nothing during the timing. The
  // timer thread alone writes it, and this thread reads it only after the join.
  std::vector<double> micros(kRefreshes);
  std::atomic<bool> finished{false};
  // A plain pointer is enough: it is written on the timer thread and read here after join, which
  // orders the two.
  std::exception_ptr error;
  std::thread timer([&] {
    try {
      // Runs on the timer thread but before the first clock reading, so setting up the step is in
      // no sample. The step is destroyed at the end of the try block, before finished is set,
      // while the loop here still serves hand-overs.
      auto step = prepare();
      for (int i = 0; i < kRefreshes; ++i) {
        const auto before = Clock::now();
        step(i);
        micros[static_cast<std::size_t>(i)] = seconds_between(before, Clock::now()) * 1e6;
      }
    } catch (...) {
      error = std::current_exception();
    }
    // Outside the try, so a failed step also ends the pump below instead of leaving it to run into
    // its time limit.
    finished.store(true);
  });
  // Must come before the join: the steps wait for hand-overs that this thread's loop performs, so
  // joining first would leave both threads waiting for each other.
  pump([&] { return finished.load(); }, kDownloadTimeoutS, 20, what);
  timer.join();
  // An exception that left the thread's own function would end the process, so it is carried over
  // and thrown again on the calling thread.
  if (error) std::rethrow_exception(error);
  return {median(micros), percentile(micros, 90)};
}

// The page refreshed as a transfer refreshes it, piece after piece.
RoundTrips refresh_round_trips() {
  InstallerApp& a = test::app();
  a.show_step(3);
  pump_for(0.2);
  return time_from_thread(
      [&a] {
        const double start_global = wall_clock();
        auto display = std::make_shared<ProgressDisplay>(a, start_global, 0, kFiles);
        return [display, start_time = wall_clock()](int i) {
          // Counts from one piece, not zero: i = 0 reports 8192 bytes and i = 19999 reports
          // kRefreshedBytes. The closure shares ownership of the display, which therefore lives as
          // long as the step.
          display->refresh(static_cast<std::int64_t>(i + 1) * 8192, kRefreshedBytes, start_time);
        };
      },
      "the refresh round trips");
}

// The hand-over alone, no widget touched: what a refresh costs before any drawing.
RoundTrips empty_round_trips() {
  tk::UiThread& ui = test::app().ui_thread();
  return time_from_thread([&ui] { return [&ui](int) { ui.perform([] {}); }; }, "the empty hand-overs");
}

}  // namespace

// Reads the first kRuns entries of window_runs, so it needs the result of a finished
// measure_throughput, which adds one entry per run.
void report_download_refreshes(const Downloads& downloads) {
  const double mib = downloads.files.mib();
  const double pieces_per_mib = kMiB / 8192;
  fmt::print("3. Refreshes during the window downloads, each timed on the worker from its call to its return\n");
  std::vector<double> trip_means, trip_meds, trip_90s, xsync_rates;
  for (int i = 0; i < kRuns; ++i) {
    const WindowRun& run = downloads.window_runs[static_cast<std::size_t>(i)];
    const double per_mib = static_cast<double>(run.refreshes) / mib;
    double sum = 0;
    for (double t : run.trip_us) sum += t;
    // A run without samples gives 0 here rather than the NaN of 0/0; the XSync rate below guards
    // its division the same way.
    const double mean = run.trip_us.empty() ? 0 : sum / static_cast<double>(run.trip_us.size());
    const double xsync_rate = run.refreshes ? static_cast<double>(run.xsyncs) / static_cast<double>(run.refreshes) : 0;
    trip_means.push_back(mean);
    trip_meds.push_back(median(run.trip_us));
    trip_90s.push_back(percentile(run.trip_us, 90));
    xsync_rates.push_back(xsync_rate);
    // The small tolerance keeps rounding from flagging a full run. For 64 MiB, 8192 refreshes give
    // 128 per MiB and pass, while 8191 give about 127.98 and are marked.
    fmt::print("   run {}: {} refreshes = {:.2f} per MiB ({:.0f} at one per 8 KiB piece){}; round trip mean {:.1f} us, "
               "median {:.1f} us, 90th percentile {:.1f} us, 99th {:.1f} us; XSync {} = {:.4f} per refresh\n",
               i + 1, run.refreshes, per_mib, pieces_per_mib, per_mib + 1e-9 < pieces_per_mib ? " SKIPPED SOME" : "",
               mean, trip_meds.back(), trip_90s.back(), percentile(run.trip_us, 99), run.xsyncs, xsync_rate);
    fmt::print("          worker's time between two refreshes (transfer and write): median {:.1f} us, "
               "90th percentile {:.1f} us, 99th {:.1f} us\n",
               median(run.gap_us), percentile(run.gap_us, 90), percentile(run.gap_us, 99));
  }
  // Each figure is the median over the runs of that run's own statistic, not a statistic of all
  // samples pooled, so one disturbed run counts once however many slow samples it holds.
  fmt::print("   refresh round trip, median of {} runs: mean {:.1f} us, median {:.1f} us, 90th percentile {:.1f} us\n",
             kRuns, median(trip_means), median(trip_meds), median(trip_90s));
  fmt::print("   XSync per refresh, median of {} runs: {:.4f}\n", kRuns, median(xsync_rates));
  std::fflush(stdout);
}

void measure_round_trips() {
  std::vector<double> trip_medians, trip_p90s, empty_medians, empty_p90s;
  for (int run = 0; run < kRuns; ++run) {
    std::fprintf(stderr, "refresh run %d of %d...\n", run + 1, kRuns);
    // Both kinds are measured within the same run, so a slow spell of the machine is less likely
    // to fall on one of them alone.
    const RoundTrips refresh = refresh_round_trips();
    trip_medians.push_back(refresh.median_us);
    trip_p90s.push_back(refresh.p90_us);
    const RoundTrips empty = empty_round_trips();
    empty_medians.push_back(empty.median_us);
    empty_p90s.push_back(empty.p90_us);
  }
  fmt::print("4. One refresh round trip to the UI thread ({} refreshes from a thread of their own per run)\n",
             kRefreshes);
  for (int i = 0; i < kRuns; ++i)
    fmt::print("   run {}: median {:.1f} us, 90th percentile {:.1f} us\n", i + 1, trip_medians[i], trip_p90s[i]);
  fmt::print("   refresh round trip median, median of {}: {:.1f} us\n", kRuns, median(trip_medians));
  fmt::print("   refresh round trip 90th percentile, median of {}: {:.1f} us\n", kRuns, median(trip_p90s));
  fmt::print("   for comparison, an empty hand-over (no widget change, no redraw), {} per run:\n", kRefreshes);
  for (int i = 0; i < kRuns; ++i)
    fmt::print("   run {}: median {:.1f} us, 90th percentile {:.1f} us\n", i + 1, empty_medians[i], empty_p90s[i]);
  fmt::print("   empty hand-over median, median of {}: {:.1f} us\n", kRuns, median(empty_medians));
}

}  // namespace velmora::bench
