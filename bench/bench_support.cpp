/*
 * Supplies what the benchmark's measurements share: statistics, a Tcl event loop with a deadline,
 * child processes and pipes, a timed download through the wizard page, and a search for other
 * programs' windows. A download run raises a recording flag, presses Start and serves Tcl events
 * while the worker refreshes the page. A link-time wrapper times those refreshes into g_refreshes,
 * and an interposed XSync counts into g_xsyncs. The run then copies these globals into its result,
 * so two runs must not overlap. Trouble with child processes and pipes is thrown, while a stalled
 * loop or a file of the wrong size ends the process through fail().
 */
#include "bench_support.h"

#include <X11/Xatom.h>
#include <X11/extensions/XRes.h>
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
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "download/progress_display.h"
#include "support/ui_harness.h"
#include "support/x_driver.h"
#include "wizard/installer_app.h"

extern char** environ;

namespace velmora::bench {

namespace fs = std::filesystem;

void fail(const std::string& what) {
  // _Exit need not write out stdio buffers, so figures already printed to a file or pipe could be
  // lost without this flush.
  std::fflush(stdout);
  std::fprintf(stderr, "velmora_bench: %s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

CpuTime cpu_time() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  // The vector came in by value, so sorting leaves the caller's run order as it was.
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  // With {1, 2, 3, 4} mid is 2 and the result is (2 + 3) / 2 = 2.5; with {1, 2, 3} mid is 1 and
  // the result is 2.
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // For p = 90 and 15 values, 13.5 rounds up to rank 14, which is values[13]. The lower bound of 1
  // matters for p = 0, where rank - 1 would otherwise wrap around.
  const auto rank = std::clamp<std::size_t>(
      static_cast<std::size_t>(std::ceil(p / 100 * static_cast<double>(values.size()))), 1, values.size());
  return values[rank - 1];
}

std::string joined(const std::vector<double>& values, const char* format) {
  std::string out;
  for (double v : values) {
    if (!out.empty()) out += ", ";
    // The format arrives at run time, so fmt cannot check it while compiling; a malformed one
    // throws here.
    out += fmt::format(fmt::runtime(format), v);
  }
  return out;
}

std::string size_text(std::int64_t bytes) {
  // Whole multiples alone are shown in GiB: 1073741824 gives "1 GiB", while 1610612736 leaves a
  // remainder and gives "1536 MiB".
  if (bytes >= 1073741824LL && bytes % 1073741824LL == 0) return fmt::format("{} GiB", bytes / 1073741824LL);
  return fmt::format("{:.0f} MiB", static_cast<double>(bytes) / kMiB);
}

// ---------------------------------------------------------------- event loop

namespace {

// Keeps a Tcl timer armed so a blocking wait comes back to its caller at least
// every `period_ms`.
class Ticker {
 public:
  explicit Ticker(int period_ms) : period_ms_(period_ms) { arm(); }
  // Tcl holds a raw pointer to this object, so the pending timer has to go before the object does.
  // The same pointer is why copying is deleted.
  ~Ticker() { Tcl_DeleteTimerHandler(token_); }
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

 private:
  // A Tcl timer fires once. The callback therefore arms the next one, and token_ is replaced so
  // that the destructor deletes the timer that is pending now.
  void arm() { token_ = Tcl_CreateTimerHandler(period_ms_, fire, this); }
  static void fire(ClientData self) { static_cast<Ticker*>(self)->arm(); }
  int period_ms_;
  Tcl_TimerToken token_ = nullptr;
};

}  // namespace

// The installer's own loop: it blocks in the notifier, so a hand-over's alert
// wakes it at once. (Polling with a sleep in between would add that sleep to
// every round trip.) The ticker only bounds how late `done` is seen.
void pump(const std::function<bool()>& done, double timeout_s, int tick_ms, const char* what) {
  // Tcl_DoOneEvent blocks until something happens. Without a timer a quiet page would keep the
  // loop from looking at `done` or the deadline again.
  Ticker ticker(tick_ms);
  const auto deadline = Clock::now() + std::chrono::duration<double>(timeout_s);
  while (!done()) {
    if (Clock::now() > deadline) fail(fmt::format("{} did not finish within {} s", what, timeout_s));
    Tcl_DoOneEvent(TCL_ALL_EVENTS);
  }
}

void pump_for(double seconds) {
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  // The limit lies five seconds past the pause itself, so an ordinary pause ends through its
  // condition and not through fail().
  pump([&] { return Clock::now() >= until; }, seconds + 5, 5, "an idle pause");
}

// ---------------------------------------------------------------- processes

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, -1)) {}

Process& Process::operator=(Process&& other) noexcept {
  // Swapping hands this object's former child to `other`, whose destructor later kills and reaps
  // it.
  std::swap(pid_, other.pid_);
  std::swap(pidfd_, other.pidfd_);
  return *this;
}

Process Process::start(const std::vector<std::string>& argv, int stdout_fd) {
  posix_spawn_file_actions_t actions;
  if (const int rc = posix_spawn_file_actions_init(&actions); rc != 0)
    throw std::system_error(rc, std::generic_category(), "posix_spawn_file_actions_init");
  struct ActionsOwner {
    posix_spawn_file_actions_t* actions;
    ~ActionsOwner() { posix_spawn_file_actions_destroy(actions); }
  } owner{&actions};
  // The duplicate made by dup2 does not carry close-on-exec, so the child keeps its stdout
  // although both ends of a Pipe are marked with that flag.
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  std::vector<char*> args;
  // posix_spawnp wants writable char pointers. The copy is complete before any pointer is taken,
  // so no reallocation can leave one dangling.
  std::vector<std::string> storage = argv;
  for (std::string& arg : storage) args.push_back(arg.data());
  args.push_back(nullptr);
  Process process;
  if (const int rc = posix_spawnp(&process.pid_, args[0], &actions, nullptr, args.data(), environ);
      rc != 0) {
    // After a failed spawn the pid is unspecified. Resetting it keeps the destructor of `process`
    // from signalling some unrelated process.
    process.pid_ = -1;
    throw std::system_error(rc, std::generic_category(), "starting " + argv[0]);
  }
#ifdef SYS_pidfd_open
  // If the kernel refuses, syscall returns -1, pidfd_ stays negative and wait() falls back to
  // sleeping 1 ms between looks.
  process.pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, process.pid_, 0));
#endif
  return process;
}

int Process::wait(double timeout_s) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(timeout_s);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Once reaped, the pid may be given to another process, so it is dropped before the
      // destructor could send it a signal.
      forget();
      return status;
    }
    if (r < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      kill_now();
      throw std::runtime_error("a child process did not end in time");
    }
    // The pidfd turns readable the moment the child ends: no polling delay.
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      // The result is not needed, because the loop asks waitpid again either way. The cap of 1000
      // ms also keeps a long timeout within int.
      poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

void Process::kill_now() {
  // To kill(), 0 means the caller's process group and -1 nearly every process it may signal, so an
  // empty Process must stop here. It also makes a second call harmless.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  forget();
}

void Process::forget() {
  pid_ = -1;
  if (pidfd_ >= 0) close(std::exchange(pidfd_, -1));
}

Pipe::Pipe() {
  // Close-on-exec keeps children from inheriting stray ends. A forgotten copy of the write end
  // would hold back the end of file that read_all waits for.
  if (pipe2(fds_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
}

void Pipe::close_read() {
  if (fds_[0] >= 0) close(std::exchange(fds_[0], -1));
}

void Pipe::close_write() {
  if (fds_[1] >= 0) close(std::exchange(fds_[1], -1));
}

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
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "read");
    // End of file comes when the last write end is closed, so the caller has to close its own copy
    // before reading.
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

double process_cpu_s(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');  // the command name may hold blanks
  if (close == std::string::npos) throw std::runtime_error("cannot read the installer's CPU time");
  // Skipping ") " makes field 3 the first word of the rest. The loop then drops eleven fields,
  // leaving user and system time, 14 and 15, next; 250 ticks at 100 per second are 2.5 s.
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // fields 3 to 13
  unsigned long long user = 0, sys = 0;
  if (!(fields >> user >> sys)) throw std::runtime_error("cannot read the installer's CPU time");
  return static_cast<double>(user + sys) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// ---------------------------------------------------------------- counters

namespace {

// What the download does to the display, counted inside this process: Tk's
// calls of XSync (interposed ahead of Xlib, see bench/CMakeLists.txt) and each
// refresh of the progress display (wrapped at link time), timed from the
// worker's side together with the worker's own time between two refreshes.
// The memory child keeps the log empty, so its peak is the download's own.
struct RefreshLog {
  std::vector<float> trip_us, gap_us;
  std::atomic<std::size_t> count{0};
  std::atomic<bool> recording{false};
  Clock::time_point last_end;  // the recording thread's own
};

RefreshLog g_refreshes;
std::atomic<long> g_xsyncs{0};

void start_recording() {
  // The counters are cleared before the flag goes up, so a run's log starts at index 0. XSync
  // calls are counted even while nothing records, which makes the reset of g_xsyncs necessary.
  g_refreshes.count.store(0);
  g_xsyncs.store(0);
  g_refreshes.recording.store(true);
}

void stop_recording() { g_refreshes.recording.store(false); }

}  // namespace

void reserve_refresh_log() {
  // The wrapper stores by index and compares with size(), so the vectors are resized and not
  // merely reserved. 1048576 floats in each take 8 MiB together.
  g_refreshes.trip_us.resize(1 << 20);
  g_refreshes.gap_us.resize(1 << 20);
}

// ---------------------------------------------------------------- downloads

FileSet make_files(const test::TestServer& server, int count, std::int64_t bytes, std::string_view stem) {
  FileSet set;
  set.bytes_each = bytes;
  for (int i = 0; i < count; ++i)
    set.entries.push_back({fmt::format("{}-{}.bin", stem, i),
                           server.url(fmt::format("/gen/{}-{}?size={}", stem, i, bytes))});
  return set;
}

void check_size(const fs::path& path, std::int64_t expected) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || static_cast<std::int64_t>(size) != expected)
    fail(fmt::format("{}: expected {} bytes, found {}", path.string(), expected,
                     ec ? std::string("no file") : std::to_string(size)));
}


WindowRun download_through_window(const FileSet& files, const std::string& destination) {
  InstallerApp& a = test::app();
  a.download_list = files.entries;
  a.install_path.store(destination);
  a.show_step(3);
  pump_for(0.2);  // the page is drawn before the clock starts

  const CpuTime cpu_before = cpu_time();
  start_recording();
  const auto start = Clock::now();
  a.download_btn.call({"invoke"});
  // Without this check, a Start that did nothing would make the loop below end at once and look
  // like a very fast download.
  if (!a.download_running()) fail("Start did not start a download");
  pump([&] { return !a.download_running(); }, kDownloadTimeoutS, 1, "the download through the window");
  const auto end = Clock::now();
  stop_recording();
  const CpuTime cpu_after = cpu_time();

  for (const DownloadEntry& entry : files.entries)
    check_size(entry_destination(destination, entry.name), files.bytes_each);
  WindowRun run;
  run.wall_s = seconds_between(start, end);
  run.cpu = {cpu_after.user - cpu_before.user, cpu_after.sys - cpu_before.sys};
  // The acquire pairs with the wrapper's release store: entries below this count are fully written
  // when they are read here.
  run.refreshes = g_refreshes.count.load(std::memory_order_acquire);
  run.xsyncs = g_xsyncs.load();
  // The count goes on after the log is full, so it may exceed the number of stored timings.
  // Negative gaps mark refreshes without a usable predecessor and are left out below.
  const std::size_t logged = std::min(run.refreshes, g_refreshes.trip_us.size());
  run.trip_us.assign(g_refreshes.trip_us.begin(), g_refreshes.trip_us.begin() + static_cast<std::ptrdiff_t>(logged));
  for (std::size_t i = 0; i < logged; ++i)
    if (g_refreshes.gap_us[i] >= 0) run.gap_us.push_back(g_refreshes.gap_us[i]);
  return run;
}

// ---------------------------------------------------------------- windows

namespace {

struct XFreer {
  void operator()(void* data) const { XFree(data); }
};

Display* g_watch_display = nullptr;
XErrorHandler g_previous_handler = nullptr;

// Windows of other programs can vanish between two requests; that is no
// error here. Tk's own display keeps Tk's handler.
int on_x_error(Display* display, XErrorEvent* event) {
  // Xlib has one error handler for the whole process, so the connection decides which errors are
  // swallowed. One global pointer means one MapWatch at a time.
  if (display == g_watch_display) return 0;
  return g_previous_handler ? g_previous_handler(display, event) : 0;
}

}  // namespace

MapWatch::MapWatch() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) throw std::runtime_error("cannot open the X display");
  // Ownership is taken before the checks below, so a throw from them still closes the connection.
  display_.reset(display);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  // Client process ids came with X-Resource 1.2.
  if (!XResQueryExtension(display, &event_base, &error_base) ||
      !XResQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 2))
    throw std::runtime_error("the X server has no X-Resource 1.2");
  g_watch_display = display;
  g_previous_handler = XSetErrorHandler(on_x_error);
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  // The round trip makes sure the server has the event selection before a program is launched; a
  // map that came earlier would send no event.
  XSync(display, False);
}

MapWatch::~MapWatch() {
  XSetErrorHandler(g_previous_handler);
  g_watch_display = nullptr;
}

void MapWatch::discard_events() { XSync(raw(), True); }

std::optional<Clock::time_point> MapWatch::wait_mapped(std::string_view title, pid_t pid, double timeout_s) {
  Display* display = raw();
  const auto deadline = Clock::now() + std::chrono::duration<double>(timeout_s);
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
    // Requests inside find() may pull events into Xlib's queue, where the socket no longer shows
    // them. The 5 ms cap bounds that delay and lets the next scan come round.
    poll(&p, 1, 5);
  }
}

std::vector<Window> MapWatch::children(Window window) {
  Window root = 0, parent = 0;
  Window* list = nullptr;
  unsigned count = 0;
  // A window that has vanished makes the query fail, which counts as having no children.
  if (!XQueryTree(raw(), window, &root, &parent, &list, &count)) return {};
  std::unique_ptr<Window, XFreer> owned(list);
  return std::vector<Window>(list, list + count);
}

std::string MapWatch::title_of(Window window) {
  const Atom names[] = {XInternAtom(raw(), "_NET_WM_NAME", False), XA_WM_NAME};
  for (Atom name : names) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is in 32-bit units, so up to 4096 bytes are fetched. A missing or unsuitable
    // _NET_WM_NAME leads on to WM_NAME.
    if (XGetWindowProperty(raw(), window, name, 0, 1024, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) != Success)
      continue;
    std::unique_ptr<unsigned char, XFreer> owned(data);
    if (data && format == 8 && count > 0) return std::string(reinterpret_cast<char*>(data), count);
  }
  return {};
}

std::optional<pid_t> MapWatch::owner_pid(Window window) { return test::x::window_owner_pid(raw(), window); }

bool MapWatch::viewable(Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(raw(), window, &attributes) && attributes.map_state == IsViewable;
}

// A window manager's frame puts the titled window a level or two down.
bool MapWatch::find(Window window, std::string_view title, pid_t pid, int depth) {
  // The title is tested first, so the further requests are spent on windows whose title already
  // matches. An unknown owner equals no pid.
  if (title_of(window) == title && viewable(window) && owner_pid(window) == pid) return true;
  if (depth >= 2) return false;
  for (Window child : children(window))
    if (find(child, title, pid, depth + 1)) return true;
  return false;
}

// ---------------------------------------------------------------- machine

int online_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts the CPUs this process may run on, which can be fewer than are online.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
}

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

}  // namespace velmora::bench

extern "C" {

int XSync(Display* display, Bool discard) {
  using Fn = int (*)(Display*, Bool);
  // RTLD_NEXT finds the definition after this one in search order, which is Xlib's. Calling XSync
  // by name would recurse.
  static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "XSync"));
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
  if (!log.recording.load(std::memory_order_relaxed)) {
    __real__ZN7velmora15ProgressDisplay7refreshElld(self, downloaded, total, start_time);
    return;
  }
  const auto before = Clock::now();
  __real__ZN7velmora15ProgressDisplay7refreshElld(self, downloaded, total, start_time);
  const auto after = Clock::now();
  const std::size_t i = log.count.load(std::memory_order_relaxed);
  // Timings stop when the log is full, but count and last_end below go on, so the total stays
  // true. A plain load and store suffice because one thread records.
  if (i < log.trip_us.size()) {
    log.trip_us[i] = static_cast<float>(std::chrono::duration<double, std::micro>(after - before).count());
    // A file's first refresh follows its request and headers, not a piece.
    log.gap_us[i] = i == 0 || downloaded <= 8192
                        ? -1.0f
                        : static_cast<float>(std::chrono::duration<double, std::micro>(before - log.last_end).count());
  }
  log.last_end = after;
  // Stored last and with release order, so a reader that sees the new count also sees the entry
  // behind it.
  log.count.store(i + 1, std::memory_order_release);
}

}  // extern "C"
