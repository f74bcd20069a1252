// What the benchmark's figures share: statistics, timing, the event loop,
// child processes, the route through the window with its counters, and a
// watch on other programs' windows. Each figure has a file of its own.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/download_list.h"
#include "support/test_server.h"

#ifndef VELMORA_INSTALLER_EXE
#define VELMORA_INSTALLER_EXE "velmora-installer"
#endif
#ifndef VELMORA_BUILD_TYPE
#define VELMORA_BUILD_TYPE "unknown"
#endif

namespace velmora::bench {

using Clock = std::chrono::steady_clock;

constexpr double kMiB = 1048576.0;
constexpr int kRuns = 5;
constexpr int kFiles = 4;
constexpr double kDownloadTimeoutS = 120;
constexpr double kLaunchTimeoutS = 20;
constexpr double kIdleS = 10;
constexpr const char* kInstallerTitle = "Velmora Installer";

// A measurement that cannot finish leaves a worker inside the wizard, which
// is never torn down; there is nothing to unwind safely, so leave at once.
[[noreturn]] void fail(const std::string& what);

double seconds_between(Clock::time_point from, Clock::time_point to);

struct CpuTime {
  double user = 0, sys = 0;
};
CpuTime cpu_time();  // this process, all threads

double median(std::vector<double> values);
// Nearest rank: a value that was actually measured.
double percentile(std::vector<double> values, double p);
std::string joined(const std::vector<double>& values, const char* format);
std::string size_text(std::int64_t bytes);

// ---------------------------------------------------------------- event loop

// Serves this thread's Tcl events until `done` holds, waking at least every
// `tick_ms`; a wait past `timeout_s` ends the benchmark.
void pump(const std::function<bool()>& done, double timeout_s, int tick_ms, const char* what);
void pump_for(double seconds);

// ---------------------------------------------------------------- processes

// One child process; a child still running when this ends is killed and reaped.
class Process {
 public:
  Process() = default;
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() { kill_now(); }

  // Looks `argv[0]` up on PATH; `stdout_fd`, when given, becomes the child's stdout.
  static Process start(const std::vector<std::string>& argv, int stdout_fd = -1);

  pid_t pid() const { return pid_; }
  // The exit status as waitpid gives it; the child is killed when it is late.
  int wait(double timeout_s);
  void kill_now();

 private:
  void forget();
  pid_t pid_ = -1;
  int pidfd_ = -1;
};

class Pipe {
 public:
  Pipe();
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void close_read();
  void close_write();

 private:
  int fds_[2] = {-1, -1};
};

// All of a child's stdout, until it closes it or the deadline passes.
std::string read_all(int fd, double timeout_s);

// CPU seconds (user+sys, all threads) a process has used so far.
double process_cpu_s(pid_t pid);

// ---------------------------------------------------------------- downloads

struct FileSet {
  std::vector<DownloadEntry> entries;
  std::int64_t bytes_each = 0;
  double mib() const { return static_cast<double>(bytes_each) * static_cast<double>(entries.size()) / kMiB; }
};

FileSet make_files(const test::TestServer& server, int count, std::int64_t bytes, std::string_view stem);
// Ends the benchmark unless `path` holds `expected` bytes.
void check_size(const std::filesystem::path& path, std::int64_t expected);

// What one download through the window did, counted inside this process:
// Tk's calls of XSync and each refresh of the progress display, timed from
// the worker's side with the worker's own time between two refreshes.
struct WindowRun {
  double wall_s = 0;
  CpuTime cpu;
  std::size_t refreshes = 0;
  long xsyncs = 0;
  std::vector<double> trip_us, gap_us;
};

// Makes room for the refresh log; before the first download that records.
void reserve_refresh_log();

// Start pressed on the real Download page; the worker, the transfer and the
// page's refreshes are the installer's own, served by this thread's loop.
// Every file is checked for its size.
WindowRun download_through_window(const FileSet& files, const std::string& destination);

// ---------------------------------------------------------------- windows

// Sees other programs' top-level windows being mapped, from its own connection.
class MapWatch {
 public:
  MapWatch();
  ~MapWatch();
  MapWatch(const MapWatch&) = delete;
  MapWatch& operator=(const MapWatch&) = delete;

  // Forgets what earlier windows reported.
  void discard_events();
  // When a viewable window titled `title` of process `pid` was first seen.
  std::optional<Clock::time_point> wait_mapped(std::string_view title, pid_t pid, double timeout_s);

 private:
  struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
  };
  Display* raw() const { return display_.get(); }
  std::vector<Window> children(Window window);
  std::string title_of(Window window);
  std::optional<pid_t> owner_pid(Window window);
  bool viewable(Window window);
  bool find(Window window, std::string_view title, pid_t pid, int depth);

  std::unique_ptr<Display, DisplayCloser> display_;
};

// ---------------------------------------------------------------- machine

int online_cpus();
// Other work on the machine moves every figure; the reader should see how much there was.
std::string load_average();
std::string cpu_model();

// ---------------------------------------------------------------- figures

// Each in its own file, printing its numbered part of the report.

// throughput.cpp: the window beside curl, alternated (1, 2), and the CPU
// per MiB of the window's downloads (5).
struct Downloads {
  FileSet files;
  std::vector<WindowRun> window_runs;
};
Downloads measure_throughput(const test::TestServer& server, const std::string& work);
void report_cpu_per_mib(const Downloads& downloads);

// refresh.cpp: the refreshes that the window's downloads made (3), and one
// refresh round trip to the UI thread beside an empty one (4).
void report_download_refreshes(const Downloads& downloads);
void measure_round_trips();

// idle.cpp: CPU while a download waits behind its box (6), and of the
// installer's window left alone (8).
void measure_held_cpu(const test::TestServer& server, const std::string& work);
void measure_idle_window(MapWatch& watch);

// memory.cpp: peak resident memory per file size (7), and its child's side.
void measure_peak_rss(const test::TestServer& server);
int rss_child(std::int64_t bytes, const std::string& url, const std::string& ca_file);

// startup.cpp: launch to first window, the installer beside wish (9).
void measure_start_up(MapWatch& watch, const std::string& work);

}  // namespace velmora::bench
