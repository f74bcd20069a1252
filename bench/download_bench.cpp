// Measures the download path through the wizard, next to curl, and the
// installer's start-up next to wish. Prints figures; judges nothing.
//
//   velmora_bench                     the whole benchmark (needs an X display)
//   velmora_bench --rss BYTES URL CA  one file through the real path, then
//                                     prints this process's peak resident size
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <tcl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "download/download_list.h"
#include "download/progress_display.h"
#include "download/wall_clock.h"
#include "support/test_server.h"
#include "support/ui_harness.h"
#include "wizard/installer_app.h"

#ifndef VELMORA_INSTALLER_EXE
// Used when the build names no path. posix_spawnp then searches PATH for this bare name.
#define VELMORA_INSTALLER_EXE "velmora-installer"
#endif
#ifndef VELMORA_BUILD_TYPE
#define VELMORA_BUILD_TYPE "unknown"
#endif

// Handed on to posix_spawnp, so children see the same environment, including the DISPLAY their
// windows open on.
extern char** environ;

namespace velmora::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::detail::TempDir;

constexpr double kMiB = 1048576.0;
constexpr int kRuns = 5;
constexpr int kFiles = 4;
// Four such files make 128 MiB per run, or 16384 pieces of 8 KiB, far below the 1048576 slots of
// the refresh log.
constexpr std::int64_t kFileBytes = 32 * 1048576LL;
constexpr int kRefreshes = 20000;
// A multiple of three, so in the rotation of three programs each one goes first five times.
constexpr int kLaunches = 15;
constexpr double kIdleS = 10;
// Smallest first and largest last: the report subtracts the first peak from the last and labels
// the two by index 0 and 2.
constexpr std::int64_t kRssSizes[] = {1048576LL, 100 * 1048576LL, 1073741824LL};
constexpr double kDownloadTimeoutS = 120;
constexpr double kLaunchTimeoutS = 20;
constexpr const char* kInstallerTitle = "Velmora Installer";
// MapWatch compares whole titles, so this has to equal the title that kWishScript sets. Otherwise
// the launch waits for its timeout and ends the benchmark.
constexpr const char* kWishTitle = "wish bench";
constexpr const char* kWishScript = "wm geometry . 720x480; wm title . {wish bench}\n";
// The installer's first page, widget for widget, built by wish itself: what
// Tk alone takes to show it.
constexpr const char* kWishPageTitle = "wish page bench";
// `incr n` yields the new value, so the six labels are named l1 to l6 and l1 is the one
// highlighted afterwards. The title set here has to equal kWishPageTitle, or the page is never
// recognised.
constexpr const char* kWishPageScript = R"tcl(wm geometry . 720x480
wm resizable . 0 0
wm title . {wish page bench}
frame .s -width 180 -bg #e6e6e6
pack .s -side left -fill y
set n 0
foreach t {Introdução Condições Destino Download Instalação Resumo} {
  pack [label .s.l[incr n] -text $t -anchor w -padx 10 -pady 5 -bg #e6e6e6 -fg #333 -font {{Segoe UI} 10}] -fill x
}
.s.l1 configure -bg #c9daf8 -fg black
frame .c -bg white
pack .c -side right -expand 1 -fill both
frame .b -bg #f0f0f0
place .b -relx 0.577 -rely 0.93 -anchor s
foreach i {0 1 2} t {Voltar Avançar Cancelar} { grid [ttk::button .b.b$i -text $t] -row 0 -column $i -padx 10 }
.b.b0 configure -state disabled
ttk::combobox .combo -width 13 -state readonly -values {Português English Español}
place .combo -relx 0.98 -rely 0.01 -anchor ne
.combo set Português
pack [label .c.w -text "Bem-vindo ao instalador da Velmora v1.0.3" -font {{Segoe UI} 12 bold} -bg white] -pady 60
)tcl";

// A measurement that cannot finish leaves a worker inside the wizard, which
// is never torn down; there is nothing to unwind safely, so leave at once.
[[noreturn]] void fail(const std::string& what) {
  // The report goes to stdout, which is buffered when sent to a file. _Exit need not write that
  // buffer out, so the finished figures are flushed by hand.
  std::fflush(stdout);
  std::fprintf(stderr, "velmora_bench: %s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

struct CpuTime {
  double user = 0, sys = 0;
};

CpuTime cpu_time() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Whole seconds and microseconds are joined: 2 s and 500000 us give 2.5.
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

double median(std::vector<double> values) {
  // No samples give 0, which also keeps the index below from reaching outside the vector.
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  // The five runs of a figure give index 2, the third smallest. An even count averages the two in
  // the middle.
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Nearest rank: a value that was actually measured.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // The product is rounded up and held between 1 and the number of values. With five values, p =
  // 90 gives 4.5 and so rank 5, the largest.
  const auto rank = std::clamp<std::size_t>(
      static_cast<std::size_t>(std::ceil(p / 100 * static_cast<double>(values.size()))), 1, values.size());
  return values[rank - 1];
}

std::string joined(const std::vector<double>& values, const char* format) {
  std::string out;
  for (double v : values) {
    // An empty `out` marks the first value, so the separator stands between values and not in
    // front of them.
    if (!out.empty()) out += ", ";
    out += fmt::format(fmt::runtime(format), v);
  }
  return out;
}

// ---------------------------------------------------------------- counters

// What the download does to the display, counted inside this process: Tk's
// calls of XSync (interposed ahead of Xlib, see bench/CMakeLists.txt) and each
// refresh of the progress display (wrapped at link time), timed from the
// worker's side together with the worker's own time between two refreshes.
// The memory child keeps the log empty, so its peak is the download's own.
struct RefreshLog {
  // Two arrays with one index: slot i of both belongs to the same refresh. Their size, set once by
  // run_benchmark, is the capacity the wrapper checks.
  std::vector<float> trip_us, gap_us;
  // Written by the recording thread alone while a run is going. It counts refreshes past the
  // capacity too, so it can exceed the size of the arrays.
  std::atomic<std::size_t> count{0};
  std::atomic<bool> recording{false};
  Clock::time_point last_end;  // the recording thread's own
};

RefreshLog g_refreshes;
std::atomic<long> g_xsyncs{0};

void start_recording() {
  // Clearing comes before the flag is raised, so the first refresh recorded goes to index 0.
  // g_xsyncs also grows between runs, for instance while a page is first drawn, and needs its own
  // reset.
  g_refreshes.count.store(0);
  g_xsyncs.store(0);
  g_refreshes.recording.store(true);
}

void stop_recording() { g_refreshes.recording.store(false); }

// ---------------------------------------------------------------- event loop

// Keeps a Tcl timer armed so a blocking wait comes back to its caller at least
// every `period_ms`.
class Ticker {
 public:
  explicit Ticker(int period_ms) : period_ms_(period_ms) { arm(); }
  // The timer holds a pointer to this object. Left armed, it would call into a dead stack frame
  // after pump() returns.
  ~Ticker() { Tcl_DeleteTimerHandler(token_); }
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

 private:
  void arm() { token_ = Tcl_CreateTimerHandler(period_ms_, fire, this); }
  // Tcl has already used up the timer that brought control here, so its token is stale until arm()
  // stores the next one.
  static void fire(ClientData self) { static_cast<Ticker*>(self)->arm(); }
  int period_ms_;
  Tcl_TimerToken token_ = nullptr;
};

// The installer's own loop: it blocks in the notifier, so a hand-over's alert
// wakes it at once. (Polling with a sleep in between would add that sleep to
// every round trip.) The ticker only bounds how late `done` is seen.
void pump(const std::function<bool()>& done, double timeout_s, int tick_ms, const char* what) {
  // Lives as long as the loop. It produces the event that ends a blocking wait when neither the
  // page nor the worker has anything to say.
  Ticker ticker(tick_ms);
  const auto deadline = Clock::now() + std::chrono::duration<double>(timeout_s);
  while (!done()) {
    // The deadline is looked at between events, so one long handler can delay it. fail() does not
    // return, and the loop is then over for good.
    if (Clock::now() > deadline) fail(fmt::format("{} did not finish within {} s", what, timeout_s));
    Tcl_DoOneEvent(TCL_ALL_EVENTS);
  }
}

void pump_for(double seconds) {
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  // The 5 ms tick means the pause may run over by about that much. Events are still served
  // meanwhile, which is what lets a page get drawn.
  pump([&] { return Clock::now() >= until; }, seconds + 5, 5, "an idle pause");
}

// ---------------------------------------------------------------- processes

// One child process; a child still running when this ends is killed and reaped.
class Process {
 public:
  Process() = default;
  Process(Process&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, -1)) {}
  Process& operator=(Process&& other) noexcept {
    // A swap instead of a plain copy: the child this object held is not lost but ends when `other`
    // is destroyed.
    std::swap(pid_, other.pid_);
    std::swap(pidfd_, other.pidfd_);
    return *this;
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() { kill_now(); }

  // Looks `argv[0]` up on PATH; `stdout_fd`, when given, becomes the child's stdout.
  static Process start(const std::vector<std::string>& argv, int stdout_fd = -1) {
    posix_spawn_file_actions_t actions;
    if (const int rc = posix_spawn_file_actions_init(&actions); rc != 0)
      throw std::system_error(rc, std::generic_category(), "posix_spawn_file_actions_init");
    // Destroys the file actions on every way out, including the throw after a failed spawn.
    struct ActionsOwner {
      posix_spawn_file_actions_t* actions;
      ~ActionsOwner() { posix_spawn_file_actions_destroy(actions); }
    } owner{&actions};
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    std::vector<char*> args;
    // The strings are copied first and pointed into afterwards, because the spawn interface takes
    // char* and argv is const. The list must end in a null pointer.
    std::vector<std::string> storage = argv;
    for (std::string& arg : storage) args.push_back(arg.data());
    args.push_back(nullptr);
    Process process;
    // The error comes back as the return value and not through errno, hence rc in the exception.
    if (const int rc = posix_spawnp(&process.pid_, args[0], &actions, nullptr, args.data(), environ);
        rc != 0) {
      process.pid_ = -1;
      throw std::system_error(rc, std::generic_category(), "starting " + argv[0]);
    }
#ifdef SYS_pidfd_open
    // A kernel without this call returns -1, which selects the sleeping branch in wait().
    process.pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, process.pid_, 0));
#endif
    return process;
  }

  pid_t pid() const { return pid_; }

  // The exit status as waitpid gives it; the child is killed when it is late.
  int wait(double timeout_s) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeout_s);
    for (;;) {
      int status = 0;
      // WNOHANG makes this a look and not a wait, so the deadline below stays in force. Waiting is
      // left to the poll or the sleep at the end of the loop.
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        forget();
        return status;
      }
      if (r < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
      // Rounded down to whole milliseconds, so 0.9 ms left already counts as late.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        // The late child is killed and reaped before the throw, so none is left behind for the
        // caller to handle.
        kill_now();
        throw std::runtime_error("a child process did not end in time");
      }
      // The pidfd turns readable the moment the child ends: no polling delay.
      if (pidfd_ >= 0) {
        pollfd p{pidfd_, POLLIN, 0};
        poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }

  void kill_now() {
    // Makes the call repeatable and covers moved-from objects. kill() with 0 or -1 would hit a
    // whole group of processes, not one child.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught, so this blocking wait is expected to be short; an interrupted call
    // is simply repeated.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    forget();
  }

 private:
  void forget() {
    // Forgetting the pid after the reap matters because the system may reuse the number for
    // another process.
    pid_ = -1;
    if (pidfd_ >= 0) close(std::exchange(pidfd_, -1));
  }
  pid_t pid_ = -1;
  int pidfd_ = -1;
};

class Pipe {
 public:
  Pipe() {
    if (pipe2(fds_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void close_read() {
    // exchange marks the end as closed, so a later call or the destructor does not close a
    // descriptor number that has since been given to something else.
    if (fds_[0] >= 0) close(std::exchange(fds_[0], -1));
  }
  void close_write() {
    if (fds_[1] >= 0) close(std::exchange(fds_[1], -1));
  }

 private:
  int fds_[2] = {-1, -1};
};

// All of a child's stdout, until it closes it or the deadline passes.
std::string read_all(int fd, double timeout_s) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(timeout_s);
  std::string out;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) throw std::runtime_error("a child process did not answer in time");
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    // Output longer than 4096 bytes is gathered over several rounds, and a read interrupted by a
    // signal starts the next round.
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "read");
    // A read of 0 means that no write end is open any more. The parent's own copy counts as well,
    // which is why it has to be closed first.
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// ---------------------------------------------------------------- downloads

struct FileSet {
  std::vector<DownloadEntry> entries;
  std::int64_t bytes_each = 0;
  // Both factors become double before the product: 33554432 bytes times 4 files is 128 MiB.
  double mib() const { return static_cast<double>(bytes_each) * static_cast<double>(entries.size()) / kMiB; }
};

FileSet make_files(const test::TestServer& server, int count, std::int64_t bytes, std::string_view stem) {
  FileSet set;
  // Kept beside the entries so the size check can compare with what the address asked for. Stem
  // "bench" and index 0 give bench-0.bin from /gen/bench-0?size=33554432.
  set.bytes_each = bytes;
  for (int i = 0; i < count; ++i)
    set.entries.push_back({fmt::format("{}-{}.bin", stem, i),
                           server.url(fmt::format("/gen/{}-{}?size={}", stem, i, bytes))});
  return set;
}

void check_size(const fs::path& path, std::int64_t expected) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // The error code is tested first, because the size returned on failure is no real size.
  if (ec || static_cast<std::int64_t>(size) != expected)
    fail(fmt::format("{}: expected {} bytes, found {}", path.string(), expected,
                     ec ? std::string("no file") : std::to_string(size)));
}

struct WindowRun {
  double wall_s = 0;
  CpuTime cpu;
  std::size_t refreshes = 0;
  long xsyncs = 0;
  // trip_us has one value per logged refresh. gap_us can be shorter, since refreshes without a
  // usable gap are dropped from it.
  std::vector<double> trip_us, gap_us;
};

// Start pressed on the real Download page; the worker, the transfer and the
// page's refreshes are the installer's own, served by this thread's loop.
WindowRun download_through_window(const FileSet& files, const std::string& destination) {
  InstallerApp& a = test::app();
  // The wizard object is shared by every measurement, so list, folder and page are set anew for
  // each run before Start is pressed.
  a.download_list = files.entries;
  a.install_path.store(destination);
  a.show_step(3);
  pump_for(0.2);  // the page is drawn before the clock starts

  // The CPU reading encloses the wall clock: taken before it starts and again after it stops.
  const CpuTime cpu_before = cpu_time();
  start_recording();
  const auto start = Clock::now();
  a.download_btn.call({"invoke"});
  // The loop below ends as soon as no download is running. If Start had not worked, it would end
  // at once and report a false time.
  if (!a.download_running()) fail("Start did not start a download");
  // With a tick of 1 ms, the end of the download is noticed at most about that late, which matters
  // little over a whole run.
  pump([&] { return !a.download_running(); }, kDownloadTimeoutS, 1, "the download through the window");
  const auto end = Clock::now();
  stop_recording();
  const CpuTime cpu_after = cpu_time();

  for (const DownloadEntry& entry : files.entries)
    check_size(entry_destination(destination, entry.name), files.bytes_each);
  WindowRun run;
  run.wall_s = seconds_between(start, end);
  run.cpu = {cpu_after.user - cpu_before.user, cpu_after.sys - cpu_before.sys};
  // Pairs with the release store in the refresh wrapper, so timings below this count are complete
  // on this thread.
  run.refreshes = g_refreshes.count.load(std::memory_order_acquire);
  run.xsyncs = g_xsyncs.load();
  // Only stored timings are copied, while run.refreshes keeps the full count. With an empty log,
  // as in the memory child, this is 0 and both vectors stay empty.
  const std::size_t logged = std::min(run.refreshes, g_refreshes.trip_us.size());
  run.trip_us.assign(g_refreshes.trip_us.begin(), g_refreshes.trip_us.begin() + static_cast<std::ptrdiff_t>(logged));
  for (std::size_t i = 0; i < logged; ++i)
    if (g_refreshes.gap_us[i] >= 0) run.gap_us.push_back(g_refreshes.gap_us[i]);
  return run;
}

// One curl process per file, one after the other, as the worker fetches them.
double download_with_curl(const FileSet& files, const std::string& ca_file, const fs::path& folder) {
  // The folder is made before the clock starts; starting each curl process is part of the measured
  // time.
  fs::create_directories(folder);
  const auto start = Clock::now();
  for (const DownloadEntry& entry : files.entries) {
    // "--noproxy *" keeps proxy settings in the environment from taking the transfer elsewhere,
    // and --cacert lets curl accept the test server's certificate.
    Process curl = Process::start({"curl", "--noproxy", "*", "--cacert", ca_file, "-s", "-o",
                                   (folder / entry.name).string(), entry.url});
    const int status = curl.wait(kDownloadTimeoutS);
    // The status is the raw one from waitpid: death by a signal fails the first test, a non-zero
    // exit code the second. An HTTP error still exits with 0 here and is left to the size check.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      fail(fmt::format("curl {} failed (wait status {})", entry.url, status));
  }
  const auto end = Clock::now();
  // Checked after the clock has stopped, as in the window's run, so neither side pays for it.
  for (const DownloadEntry& entry : files.entries) check_size(folder / entry.name, files.bytes_each);
  return seconds_between(start, end);
}

struct RoundTrips {
  double median_us = 0, p90_us = 0;
};

// On a thread of its own, `prepare()` makes the step and `step(i)` is timed
// kRefreshes times, while this thread's loop performs the hand-overs.
template <class Prepare>
RoundTrips time_from_thread(Prepare prepare, const char* what) {
  // Sized before the thread starts, so storing a sample does not allocate between two timed steps.
  std::vector<double> micros(kRefreshes);
  std::atomic<bool> finished{false};
  std::exception_ptr error;
  std::thread timer([&] {
    try {
      // The step is made and destroyed on the timing thread, inside the try block. What it holds
      // is released before `finished` is set, while the loop below still serves hand-overs.
      auto step = prepare();
      for (int i = 0; i < kRefreshes; ++i) {
        const auto before = Clock::now();
        step(i);
        micros[static_cast<std::size_t>(i)] = seconds_between(before, Clock::now()) * 1e6;
      }
    } catch (...) {
      // An exception that left the thread's function would terminate the process. It is carried
      // over and thrown again on the calling thread after the join.
      error = std::current_exception();
    }
    // Reached on success and on failure alike; otherwise pump() would wait for its whole timeout.
    finished.store(true);
  });
  // The event loop has to run here, because the steps wait for this thread to perform their work.
  // The tick of 20 ms delays the noticed end but not the samples, which are timed on the other
  // thread.
  pump([&] { return finished.load(); }, kDownloadTimeoutS, 20, what);
  timer.join();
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
        // 20000 pieces of 8192 bytes are 163840000. The last step, i = 19999, reports exactly this
        // total, so progress runs from one piece to complete.
        const std::int64_t total = static_cast<std::int64_t>(kRefreshes) * 8192;
        return [display, total, start_time = wall_clock()](int i) {
          display->refresh(static_cast<std::int64_t>(i + 1) * 8192, total, start_time);
        };
      },
      "the refresh round trips");
}

// The hand-over alone, no widget touched: what a refresh costs before any drawing.
RoundTrips empty_round_trips() {
  // Serves as the baseline for the refresh figure: the same timing frame and the same loop, with
  // an empty function handed over.
  tk::UiThread& ui = test::app().ui_thread();
  return time_from_thread([&ui] { return [&ui](int) { ui.perform([] {}); }; }, "the empty hand-overs");
}

// A download held behind its error box for `seconds`: the worker and the
// file's busy animation both wait in hand-overs, which must then sleep, not
// spin. What this whole process used meanwhile (user+sys).
double held_cpu_s(const test::TestServer& server, const std::string& destination, double seconds) {
  InstallerApp& a = test::app();
  static std::vector<DownloadEntry> failing;
  // An address that answers with an error, so the download fails and its error box opens.
  failing = {{"held.bin", server.url("/status/404")}};
  a.download_list = failing;
  a.install_path.store(destination);
  a.show_step(3);
  pump_for(0.2);
  tk::Interp& in = a.root.interp();
  CpuTime before, after;
  // The CPU time is read before the box is let go, so closing it and ending the download are not
  // counted. The command refers to locals of this function and must run before the function
  // returns.
  const std::string finish = in.command("bench_held_end", [&](int, Tcl_Obj* const*) {
    after = cpu_time();
    test::hold_boxes(false);
    test::close_box();
  });
  const std::string begin = in.command("bench_held_begin", [&](int, Tcl_Obj* const*) {
    // By now the box must be open; without the check, the CPU of something other than waiting
    // could be reported.
    if (!test::box_open()) fail("the download's error box did not open");
    before = cpu_time();
    // Schedules the second reading: 10 seconds become 10000 ms. The span begins here and not at
    // Start, which leaves the failed request out.
    in.call({"after", static_cast<int>(seconds * 1000), finish});
  });
  // Switched on before Start is pressed, because the box can open during that call. bench_held_end
  // switches it off again.
  test::hold_boxes(true);
  // Timers are served by the box's own loop, which holds this one meanwhile.
  in.call({"after", 500, begin});
  a.download_btn.call({"invoke"});
  // A tick of a full second adds few wake-ups of the benchmark's own to a figure meant to show
  // waiting. The limit leaves 30 s beyond the held time.
  pump([&] { return !a.download_running(); }, seconds + 30, 1000, "the held download");
  return (after.user - before.user) + (after.sys - before.sys);
}

// This process's own peak resident size in KiB. (ru_maxrss would also hold the
// peak of the parent that spawned it: posix_spawn shares the parent's memory
// until the exec, and the kernel carries that memory's peak over.)
long long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  throw std::runtime_error("no VmHWM in /proc/self/status");
}

// The child's side of the memory figure: one file, then its peak resident size.
int rss_child(std::int64_t bytes, const std::string& url, const std::string& ca_file) {
  InstallerApp& a = test::app();
  // Set before the download, as the worker must accept the parent's test server. The parent passes
  // the path on the command line.
  a.transfer_options.ca_file = ca_file;
  test::watch_boxes();
  TempDir folder = TempDir::create("velmora-bench-rss-");
  FileSet files;
  files.bytes_each = bytes;
  files.entries = {{"rss.bin", url}};
  download_through_window(files, folder.path());
  // The parent parses this exact wording from the start of the child's output, so nothing may be
  // printed to stdout before it.
  fmt::print("maxrss_kib {}\n", peak_rss_kib());
  std::fflush(stdout);
  return 0;
}

double peak_rss_mib(const test::TestServer& server, std::int64_t bytes) {
  // Carries the child's one line of output back. Parent and child have to agree on both the
  // arguments and that line.
  Pipe out;
  // Runs this same program again. With the program name these are five arguments, the count main()
  // tests for. A fresh process matters because a peak never falls, so a large file would hide a
  // later small one.
  Process child = Process::start({"/proc/self/exe", "--rss", std::to_string(bytes),
                                  server.url(fmt::format("/gen/rss?size={}", bytes)), server.ca_file()},
                                 out.write_end());
  // The child has its own copy by now. While this one stayed open, read_all would not see the end
  // of the output.
  out.close_write();
  const std::string text = read_all(out.read_end(), kDownloadTimeoutS);
  const int status = child.wait(10);
  long long kib = 0;
  // The run counts if the child exited by itself, with code 0, and said what was expected; the
  // message shows its text for the other cases.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::sscanf(text.c_str(), "maxrss_kib %lld", &kib) != 1)
    fail(fmt::format("the {}-byte child failed (wait status {}, said \"{}\")", bytes, status, text));
  return static_cast<double>(kib) / 1024;
}

// ---------------------------------------------------------------- start-up

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
struct XFreer {
  void operator()(void* data) const { XFree(data); }
};

Display* g_watch_display = nullptr;
XErrorHandler g_previous_handler = nullptr;

// Windows of other programs can vanish between two requests; that is no
// error here. Tk's own display keeps Tk's handler.
int on_x_error(Display* display, XErrorEvent* event) {
  // Decided by connection, since the handler serves the whole process. The display has to be
  // stored in the global before the handler goes in.
  if (display == g_watch_display) return 0;
  return g_previous_handler ? g_previous_handler(display, event) : 0;
}

// Sees other programs' top-level windows being mapped, from its own connection.
class MapWatch {
 public:
  MapWatch() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) throw std::runtime_error("cannot open the X display");
    // From here the member closes the connection, also when one of the checks below throws.
    display_.reset(display);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // Client process ids came with X-Resource 1.2.
    if (!XResQueryExtension(display, &event_base, &error_base) ||
        !XResQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 2))
      throw std::runtime_error("the X server has no X-Resource 1.2");
    g_watch_display = display;
    // The earlier handler is kept for errors on other connections and is put back by the
    // destructor.
    g_previous_handler = XSetErrorHandler(on_x_error);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    // Waits until the server has handled the selection, so a program started right afterwards
    // cannot map its window unseen.
    XSync(display, False);
  }
  ~MapWatch() {
    // The destructor's body runs before its members are destroyed, so the handler is restored
    // first and the connection closed after that.
    XSetErrorHandler(g_previous_handler);
    g_watch_display = nullptr;
  }
  MapWatch(const MapWatch&) = delete;
  MapWatch& operator=(const MapWatch&) = delete;

  // Forgets what earlier windows reported.
  void discard_events() { XSync(raw(), True); }

  // When a viewable window titled `title` of process `pid` was first seen.
  std::optional<Clock::time_point> wait_mapped(std::string_view title, pid_t pid, double timeout_s) {
    Display* display = raw();
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeout_s);
    // Due at once: the first round scans the existing windows, which finds one mapped before the
    // wait began.
    auto next_scan = Clock::now();
    for (;;) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && find(event.xmap.window, title, pid, 0)) return Clock::now();
      }
      const auto now = Clock::now();
      // A title set only after the map sends no event to this connection.
      if (now >= next_scan) {
        for (Window top : children(DefaultRootWindow(display)))
          if (find(top, title, pid, 0)) return now;
        next_scan = now + std::chrono::milliseconds(20);
      }
      if (now > deadline) return std::nullopt;
      pollfd p{ConnectionNumber(display), POLLIN, 0};
      // Waits for the socket, for 5 ms at most. Events that Xlib read while find() waited for
      // replies are already queued and would not wake it.
      poll(&p, 1, 5);
    }
  }

 private:
  Display* raw() const { return display_.get(); }

  std::vector<Window> children(Window window) {
    Window root = 0, parent = 0;
    Window* list = nullptr;
    unsigned count = 0;
    if (!XQueryTree(raw(), window, &root, &parent, &list, &count)) return {};
    // The list belongs to Xlib's allocator, so XFree releases it after the copy below is made.
    std::unique_ptr<Window, XFreer> owned(list);
    return std::vector<Window>(list, list + count);
  }

  std::string title_of(Window window) {
    const Atom names[] = {XInternAtom(raw(), "_NET_WM_NAME", False), XA_WM_NAME};
    for (Atom name : names) {
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      // Asks for up to 1024 units of 32 bits, or 4096 bytes. Failure on one name, as with a
      // vanished window, moves on to the next.
      if (XGetWindowProperty(raw(), window, name, 0, 1024, False, AnyPropertyType, &type, &format,
                             &count, &after, &data) != Success)
        continue;
      std::unique_ptr<unsigned char, XFreer> owned(data);
      // Format 8 means plain bytes. They are compared with the wanted title as they are, without
      // any conversion of the text encoding.
      if (data && format == 8 && count > 0) return std::string(reinterpret_cast<char*>(data), count);
    }
    return {};
  }

  std::optional<pid_t> owner_pid(Window window) {
    // The server itself is asked which process owns the connection behind the window, so the
    // answer does not rest on a property the program may or may not set.
    XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(raw(), 1, &spec, &count, &ids) != Success) return std::nullopt;
    std::optional<pid_t> pid;
    for (long i = 0; i < count; ++i)
      if (const pid_t found = XResGetClientPid(&ids[i]); found > 0) pid = found;
    XResClientIdsDestroy(count, ids);
    return pid;
  }

  bool viewable(Window window) {
    XWindowAttributes attributes{};
    // Viewable means that the window and all its ancestors are mapped, so a titled window inside
    // an unmapped frame does not count yet.
    return XGetWindowAttributes(raw(), window, &attributes) && attributes.map_state == IsViewable;
  }

  // A window manager's frame puts the titled window a level or two down.
  bool find(Window window, std::string_view title, pid_t pid, int depth) {
    if (title_of(window) == title && viewable(window) && owner_pid(window) == pid) return true;
    // Depth 0 is the top-level window, so the search looks at it, its children and its
    // grandchildren.
    if (depth >= 2) return false;
    for (Window child : children(window))
      if (find(child, title, pid, depth + 1)) return true;
    return false;
  }

  std::unique_ptr<Display, DisplayCloser> display_;
};

// Milliseconds from launch to the first mapped window, then the program is killed.
double launch_to_map_ms(MapWatch& watch, const std::vector<std::string>& argv, std::string_view title) {
  watch.discard_events();
  // Taken before the spawn, so creating the process is part of the start-up time.
  const auto start = Clock::now();
  Process process = Process::start(argv);
  const auto mapped = watch.wait_mapped(title, process.pid(), kLaunchTimeoutS);
  if (!mapped) fail(fmt::format("no window \"{}\" of {} within {} s", title, argv[0], kLaunchTimeoutS));
  // Ended here so that it does not run beside the next launch. The time was fixed when the window
  // was found, so the kill is not in it.
  process.kill_now();
  return seconds_between(start, *mapped) * 1e3;
}

// CPU seconds (user+sys, all threads) a process has used so far.
double process_cpu_s(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');  // the command name may hold blanks
  if (close == std::string::npos) throw std::runtime_error("cannot read the installer's CPU time");
  // Two characters on from the last ')' begins field 3. Eleven words are dropped, and user and
  // system ticks follow; 250 ticks at 100 per second make 2.5 s.
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // fields 3 to 13
  unsigned long long user = 0, sys = 0;
  if (!(fields >> user >> sys)) throw std::runtime_error("cannot read the installer's CPU time");
  return static_cast<double>(user + sys) / static_cast<double>(sysconf(_SC_CLK_TCK));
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
  // The difference leaves out what the start cost. The installer must still be alive for this
  // reading; its Process kills it when the function returns.
  return process_cpu_s(process.pid()) - before;
}

// ---------------------------------------------------------------- machine

int online_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Prefers the CPUs this process is allowed to use over those online, so a restricted run states
  // the number it really had.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
}

// Other work on the machine moves every figure; the reader should see how much there was.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  if (!(in >> one >> five >> fifteen)) return "unknown";
  return fmt::format("{:.2f} {:.2f} {:.2f} (1, 5, 15 min)", one, five, fifteen);
}

std::string cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("model name", 0) == 0) {
      const auto colon = line.find(':');
      if (colon != std::string::npos) return line.substr(line.find_first_not_of(" \t", colon + 1));
    }
  }
  return "unknown";
}

// ---------------------------------------------------------------- report

std::string size_text(std::int64_t bytes) {
  // 1073741824 bytes become "1 GiB" and 104857600 become "100 MiB". Sizes above 1 GiB that are not
  // whole multiples stay in MiB.
  if (bytes >= 1073741824LL && bytes % 1073741824LL == 0) return fmt::format("{} GiB", bytes / 1073741824LL);
  return fmt::format("{:.0f} MiB", static_cast<double>(bytes) / kMiB);
}

int run_benchmark() {
  fmt::print("Velmora download benchmark ({} build)\n", VELMORA_BUILD_TYPE);
  fmt::print("machine: nproc {}, CPU {}\n", online_cpus(), cpu_model());
  fmt::print("load average at the start: {}\n", load_average());
  fmt::print("libcurl in the installer: {}\n", curl_version());
  std::fflush(stdout);

  // Must come before the first recorded run, since the wrapper checks the size on every refresh.
  // The memory child returns from main() by another path and skips this.
  g_refreshes.trip_us.resize(1 << 20);
  g_refreshes.gap_us.resize(1 << 20);
  test::TestServer server;
  InstallerApp& a = test::app();
  // The worker and curl are both given this certificate file, so both make the same kind of
  // verified connection.
  a.transfer_options.ca_file = server.ca_file();
  test::watch_boxes();
  TempDir work = TempDir::create("velmora-bench-");
  const FileSet files = make_files(server, kFiles, kFileBytes, "bench");
  fmt::print("files: {} x {:.0f} MiB from the local HTTPS test server on 127.0.0.1, into {}\n\n", kFiles,
             static_cast<double>(kFileBytes) / kMiB, work.path());
  std::fflush(stdout);

  // Alternated, so a drift of the machine touches both sides alike.
  std::vector<WindowRun> window_runs;
  std::vector<double> curl_runs;
  for (int run = 0; run < kRuns; ++run) {
    // Progress goes to stderr, so stdout holds nothing but the report and can be redirected.
    std::fprintf(stderr, "download run %d of %d...\n", run + 1, kRuns);
    const fs::path destination = fs::path(work.path()) / "window";
    window_runs.push_back(download_through_window(files, destination.string()));
    // Removed after every run, so each download writes new files and disk use does not grow with
    // the number of runs.
    fs::remove_all(destination);
    const fs::path folder = fs::path(work.path()) / "curl";
    curl_runs.push_back(download_with_curl(files, server.ca_file(), folder));
    fs::remove_all(folder);
  }

  std::vector<double> window_rate, window_wall, curl_rate, cpu_per_mib, user_per_mib, sys_per_mib;
  for (const WindowRun& run : window_runs) {
    window_wall.push_back(run.wall_s);
    // Rate and CPU cost use the same 128 MiB: a run of 2 s is 64 MiB/s, and 0.64 s of CPU is 0.005
    // s/MiB.
    window_rate.push_back(files.mib() / run.wall_s);
    cpu_per_mib.push_back((run.cpu.user + run.cpu.sys) / files.mib());
    user_per_mib.push_back(run.cpu.user / files.mib());
    sys_per_mib.push_back(run.cpu.sys / files.mib());
  }
  for (double wall : curl_runs) curl_rate.push_back(files.mib() / wall);

  fmt::print("1. Throughput through the window (real worker, transfer and Download page, a refresh per 8 KiB piece)\n");
  for (int i = 0; i < kRuns; ++i)
    fmt::print("   run {}: {:.0f} MiB in {:.3f} s = {:.1f} MiB/s\n", i + 1, files.mib(), window_wall[i],
               window_rate[i]);
  fmt::print("   window throughput, median of {}: {:.1f} MiB/s\n", kRuns, median(window_rate));

  fmt::print("2. Throughput with the curl command-line tool (one curl process per file, one after the other)\n");
  for (int i = 0; i < kRuns; ++i)
    fmt::print("   run {}: {:.0f} MiB in {:.3f} s = {:.1f} MiB/s\n", i + 1, files.mib(), curl_runs[i],
               curl_rate[i]);
  fmt::print("   curl throughput, median of {}: {:.1f} MiB/s\n", kRuns, median(curl_rate));
  // A ratio of the two medians, not a median of ratios per run. Below 1 the window is slower than
  // curl.
  fmt::print("   ratio window/curl: {:.3f}\n", median(window_rate) / median(curl_rate));
  std::fflush(stdout);

  // 1048576 / 8192 = 128, the number to expect when every full piece causes one refresh.
  const double pieces_per_mib = kMiB / 8192;
  fmt::print("3. Refreshes during the window downloads, each timed on the worker from its call to its return\n");
  std::vector<double> trip_means, trip_meds, trip_90s, xsync_rates;
  for (int i = 0; i < kRuns; ++i) {
    const WindowRun& run = window_runs[static_cast<std::size_t>(i)];
    // 16384 refreshes over 128 MiB give exactly 128. The small tolerance in the comparison below
    // keeps rounding from being reported as skipped refreshes.
    const double per_mib = static_cast<double>(run.refreshes) / files.mib();
    double sum = 0;
    for (double t : run.trip_us) sum += t;
    // Divides by the timings stored, while the XSync rate uses the full count of refreshes. Both
    // are guarded against a run with none.
    const double mean = run.trip_us.empty() ? 0 : sum / static_cast<double>(run.trip_us.size());
    const double xsync_rate = run.refreshes ? static_cast<double>(run.xsyncs) / static_cast<double>(run.refreshes) : 0;
    trip_means.push_back(mean);
    trip_meds.push_back(median(run.trip_us));
    trip_90s.push_back(percentile(run.trip_us, 90));
    xsync_rates.push_back(xsync_rate);
    fmt::print("   run {}: {} refreshes = {:.2f} per MiB ({:.0f} at one per 8 KiB piece){}; round trip mean {:.1f} us, "
               "median {:.1f} us, 90th percentile {:.1f} us, 99th {:.1f} us; XSync {} = {:.4f} per refresh\n",
               i + 1, run.refreshes, per_mib, pieces_per_mib, per_mib + 1e-9 < pieces_per_mib ? " SKIPPED SOME" : "",
               mean, trip_meds.back(), trip_90s.back(), percentile(run.trip_us, 99), run.xsyncs, xsync_rate);
    fmt::print("          worker's time between two refreshes (transfer and write): median {:.1f} us, "
               "90th percentile {:.1f} us, 99th {:.1f} us\n",
               median(run.gap_us), percentile(run.gap_us, 90), percentile(run.gap_us, 99));
  }
  fmt::print("   refresh round trip, median of {} runs: mean {:.1f} us, median {:.1f} us, 90th percentile {:.1f} us\n",
             kRuns, median(trip_means), median(trip_meds), median(trip_90s));
  fmt::print("   XSync per refresh, median of {} runs: {:.4f}\n", kRuns, median(xsync_rates));
  std::fflush(stdout);

  std::vector<double> trip_medians, trip_p90s, empty_medians, empty_p90s;
  // Refresh and empty hand-over take turns within each run, so slow changes of the machine reach
  // both.
  for (int run = 0; run < kRuns; ++run) {
    std::fprintf(stderr, "refresh run %d of %d...\n", run + 1, kRuns);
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

  fmt::print("5. CPU time of the whole process per MiB during the window downloads (user+sys)\n");
  for (int i = 0; i < kRuns; ++i)
    fmt::print("   run {}: {:.5f} s/MiB (user {:.5f}, sys {:.5f})\n", i + 1, cpu_per_mib[i], user_per_mib[i],
               sys_per_mib[i]);
  fmt::print("   CPU per MiB, median of {}: {:.5f} s/MiB\n", kRuns, median(cpu_per_mib));
  std::fflush(stdout);

  std::fprintf(stderr, "download held behind its box for %.0f s...\n", kIdleS);
  const double held = held_cpu_s(server, (fs::path(work.path()) / "held").string(), kIdleS);
  // The share is CPU time over waiting time: 0.05 s used in 10 s would be 0.50 % of one CPU.
  fmt::print("6. CPU of this whole process while a download waits behind its error box for {:.0f} s: "
             "{:.3f} s = {:.2f} % of one CPU\n", kIdleS, held, held / kIdleS * 100);
  std::fflush(stdout);

  fmt::print("7. Peak resident memory (VmHWM) of a process that downloads one file through the window\n");
  std::vector<double> peaks;
  for (std::int64_t bytes : kRssSizes) {
    std::fprintf(stderr, "memory child for %lld bytes...\n", static_cast<long long>(bytes));
    peaks.push_back(peak_rss_mib(server, bytes));
    fmt::print("   peak RSS, one file of {}: {:.1f} MiB\n", size_text(bytes), peaks.back());
    std::fflush(stdout);
  }
  // The first and last peaks are subtracted, while the labels name sizes 0 and 2. A change to the
  // number of sizes has to keep the two in step.
  fmt::print("   peak RSS difference, {} file minus {} file: {:.1f} MiB\n", size_text(kRssSizes[2]),
             size_text(kRssSizes[0]), peaks.back() - peaks.front());
  std::fflush(stdout);

  std::vector<double> installer_ms, wish_ms, wish_page_ms;
  {
    const fs::path script = fs::path(work.path()) / "empty.tcl";
    // The unnamed stream closes at the end of this statement, so the script is fully written
    // before wish reads it.
    std::ofstream(script) << kWishScript;
    const fs::path page_script = fs::path(work.path()) / "page.tcl";
    std::ofstream(page_script) << kWishPageScript;
    // Created for this block alone; its end gives Xlib's error handler back before the summary is
    // printed.
    MapWatch watch;
    std::fprintf(stderr, "idle window for %.0f s...\n", kIdleS);
    const double idle = idle_cpu_s(watch, kIdleS);
    fmt::print("8. CPU of the installer's window left idle for {:.0f} s (user+sys, all threads; 10 ms ticks): "
               "{:.3f} s = {:.2f} % of one CPU\n", kIdleS, idle, idle / kIdleS * 100);
    fmt::print("9. Start-up: launch to first mapped window, {} launches each, alternated\n", kLaunches);
    std::fflush(stdout);
    for (int i = 0; i < kLaunches; ++i) {
      std::fprintf(stderr, "launch %d of %d...\n", i + 1, kLaunches);
      // Each goes first in turn, so none always follows another.
      const std::function<void()> launches[] = {
          [&] { installer_ms.push_back(launch_to_map_ms(watch, {VELMORA_INSTALLER_EXE}, kInstallerTitle)); },
          [&] { wish_ms.push_back(launch_to_map_ms(watch, {"wish", script.string()}, kWishTitle)); },
          [&] { wish_page_ms.push_back(launch_to_map_ms(watch, {"wish", page_script.string()}, kWishPageTitle)); },
      };
      // Launch 0 runs 0, 1, 2; launch 1 runs 1, 2, 0; launch 2 runs 2, 0, 1.
      for (int k = 0; k < 3; ++k) launches[(i + k) % 3]();
    }
  }
  fmt::print("   velmora-installer runs: {} ms\n", joined(installer_ms, "{:.1f}"));
  fmt::print("   velmora-installer start-up, median of {}: {:.1f} ms\n", kLaunches, median(installer_ms));
  fmt::print("   wish (empty 720x480 window) runs: {} ms\n", joined(wish_ms, "{:.1f}"));
  fmt::print("   wish start-up, median of {}: {:.1f} ms\n", kLaunches, median(wish_ms));
  // Above 1, the installer takes longer to show its window than wish does.
  fmt::print("   ratio installer/wish: {:.3f}\n", median(installer_ms) / median(wish_ms));
  fmt::print("   wish building the installer's first page runs: {} ms\n", joined(wish_page_ms, "{:.1f}"));
  fmt::print("   wish with that page, median of {}: {:.1f} ms\n", kLaunches, median(wish_page_ms));
  fmt::print("   ratio wish with the page/empty wish: {:.3f}; installer/wish with the page: {:.3f}\n",
             median(wish_page_ms) / median(wish_ms), median(installer_ms) / median(wish_page_ms));
  // Launch times here fall into two groups a good 20 ms apart; the fastest of
  // each program is steadier than its median.
  const auto fastest = [](const std::vector<double>& ms) { return *std::min_element(ms.begin(), ms.end()); };
  // The minimum is read straight through the iterator, so each list needs at least one launch in
  // it.
  fmt::print("   fastest: installer {:.1f} ms, wish {:.1f} ms, wish with the page {:.1f} ms; "
             "ratio installer/wish {:.3f}, installer/wish with the page {:.3f}\n",
             fastest(installer_ms), fastest(wish_ms), fastest(wish_page_ms),
             fastest(installer_ms) / fastest(wish_ms), fastest(installer_ms) / fastest(wish_page_ms));
  fmt::print("load average at the end: {}\n", load_average());
  std::fflush(stdout);
  return 0;
}

// libcurl asks for this before any thread exists.
struct CurlGlobal {
  CurlGlobal() {
    // fail() ends the process, so an object of this type exists only when libcurl is ready for
    // use.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) fail("libcurl cannot start");
  }
  ~CurlGlobal() { curl_global_cleanup(); }
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;
};

}  // namespace
}  // namespace velmora::bench

extern "C" {

int XSync(Display* display, Bool discard) {
  using Fn = int (*)(Display*, Bool);
  // Looked up once, on the first call. RTLD_NEXT skips this definition and finds the one in Xlib;
  // a call by name would come back here.
  static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "XSync"));
  // Relaxed order is enough, because nothing but the total is read. Calls on any display of this
  // process are counted.
  velmora::bench::g_xsyncs.fetch_add(1, std::memory_order_relaxed);
  return next(display, discard);
}

// velmora::ProgressDisplay::refresh(std::int64_t, std::int64_t, double), `this` first.
void __real__ZN7velmora15ProgressDisplay7refreshElld(velmora::ProgressDisplay* self, std::int64_t downloaded,
                                                      std::int64_t total, double start_time);
void __wrap__ZN7velmora15ProgressDisplay7refreshElld(velmora::ProgressDisplay* self, std::int64_t downloaded,
                                                      std::int64_t total, double start_time) {
  using velmora::bench::Clock;
  auto& log = velmora::bench::g_refreshes;
  // Outside a recorded run the call is passed straight on without reading the clock. The refresh
  // round trips are such a case, as they do their own timing.
  if (!log.recording.load(std::memory_order_relaxed)) {
    __real__ZN7velmora15ProgressDisplay7refreshElld(self, downloaded, total, start_time);
    return;
  }
  const auto before = Clock::now();
  __real__ZN7velmora15ProgressDisplay7refreshElld(self, downloaded, total, start_time);
  const auto after = Clock::now();
  const std::size_t i = log.count.load(std::memory_order_relaxed);
  // Beyond the capacity no timing is stored, yet last_end and count are still updated.
  if (i < log.trip_us.size()) {
    log.trip_us[i] = static_cast<float>(std::chrono::duration<double, std::micro>(after - before).count());
    // A file's first refresh follows its request and headers, not a piece.
    log.gap_us[i] = i == 0 || downloaded <= 8192
                        ? -1.0f
                        : static_cast<float>(std::chrono::duration<double, std::micro>(before - log.last_end).count());
  }
  log.last_end = after;
  // Published after the entry is written. A plain store is enough because a single thread records.
  log.count.store(i + 1, std::memory_order_release);
}

}  // extern "C"

int main(int argc, char** argv) {
  using namespace velmora::bench;
  try {
    // Declared first, so it is set up before the server and the worker exist and is cleaned up
    // after they are gone, also when an exception passes through.
    CurlGlobal curl;
    // Five counts the program name, the option and its three values. A BYTES that is no number
    // makes stoll throw and ends in the handler below.
    if (argc == 5 && std::string_view(argv[1]) == "--rss")
      return rss_child(std::stoll(argv[2]), argv[3], argv[4]);
    if (argc != 1) {
      std::fprintf(stderr, "usage: %s\n       %s --rss BYTES URL CA\n", argv[0], argv[0]);
      // Wrong usage gives 2, a failed measurement 1 and a complete run 0, so a calling script can
      // tell them apart.
      return 2;
    }
    return run_benchmark();
  } catch (const std::exception& e) {
    fail(e.what());
  }
}
