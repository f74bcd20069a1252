// Figures 6 and 8: CPU spent while nothing moves, with a download held behind
// its error box in this process, and with the installer's window left alone.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "support/ui_harness.h"
#include "wizard/installer_app.h"

namespace velmora::bench {

namespace {

// A download held behind its error box for `seconds`: the worker and the
// file's busy animation both wait in hand-overs, which must then sleep, not
// spin. What this whole process used meanwhile (user+sys).
double held_cpu_s(const test::TestServer& server, const std::string& destination, double seconds) {
  InstallerApp& a = test::app();
  static std::vector<DownloadEntry> failing;
  failing = {{"held.bin", server.url("/status/404")}};
  a.download_list = failing;
  a.install_path.store(destination);
  a.show_step(3);
  pump_for(0.2);
  tk::Interp& in = a.root.interp();
  CpuTime before, after;
  const std::string finish = in.command("bench_held_end", [&](int, Tcl_Obj* const*) {
    after = cpu_time();
    test::hold_boxes(false);
    test::close_box();
  });
  const std::string begin = in.command("bench_held_begin", [&](int, Tcl_Obj* const*) {
    if (!test::box_open()) fail("the download's error box did not open");
    before = cpu_time();
    in.call({"after", static_cast<int>(seconds * 1000), finish});
  });
  test::hold_boxes(true);
  // Timers are served by the box's own loop, which holds this one meanwhile.
  in.call({"after", 500, begin});
  a.download_btn.call({"invoke"});
  pump([&] { return !a.download_running(); }, seconds + 30, 1000, "the held download");
  return (after.user - before.user) + (after.sys - before.sys);
}

// The installer's window left alone: what it costs to sit there for `seconds`.
double idle_cpu_s(MapWatch& watch, double seconds) {
  watch.discard_events();
  Process process = Process::start({VELMORA_INSTALLER_EXE});
  if (!watch.wait_mapped(kInstallerTitle, process.pid(), kLaunchTimeoutS))
    fail(fmt::format("no window \"{}\" within {} s", kInstallerTitle, kLaunchTimeoutS));
  std::this_thread::sleep_for(std::chrono::seconds(1));  // past the first drawing
  const double before = process_cpu_s(process.pid());
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  return process_cpu_s(process.pid()) - before;
}

}  // namespace

void measure_held_cpu(const test::TestServer& server, const std::string& work) {
  std::fprintf(stderr, "download held behind its box for %.0f s...\n", kIdleS);
  const double held = held_cpu_s(server, (std::filesystem::path(work) / "held").string(), kIdleS);
  fmt::print("6. CPU of this whole process while a download waits behind its error box for {:.0f} s: "
             "{:.3f} s = {:.2f} % of one CPU\n", kIdleS, held, held / kIdleS * 100);
  std::fflush(stdout);
}

void measure_idle_window(MapWatch& watch) {
  std::fprintf(stderr, "idle window for %.0f s...\n", kIdleS);
  const double idle = idle_cpu_s(watch, kIdleS);
  fmt::print("8. CPU of the installer's window left idle for {:.0f} s (user+sys, all threads; 10 ms ticks): "
             "{:.3f} s = {:.2f} % of one CPU\n", kIdleS, idle, idle / kIdleS * 100);
  std::fflush(stdout);
}

}  // namespace velmora::bench
