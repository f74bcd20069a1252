// Figure 7: the peak resident memory of a process that downloads one file
// through the window, per file size. The process is this program again,
// started with --rss, so that nothing else it did counts.
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "support/ui_harness.h"
#include "wizard/installer_app.h"

namespace velmora::bench {

namespace {

constexpr std::int64_t kRssSizes[] = {1048576LL, 100 * 1048576LL, 1073741824LL};

// This process's own peak resident size in KiB. (ru_maxrss would also hold the
// peak of the parent that spawned it: posix_spawn shares the parent's memory
// until the exec, and the kernel carries that memory's peak over.)
long long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  throw std::runtime_error("no VmHWM in /proc/self/status");
}

double peak_rss_mib(const test::TestServer& server, std::int64_t bytes) {
  Pipe out;
  Process child = Process::start({"/proc/self/exe", "--rss", std::to_string(bytes),
                                  server.url(fmt::format("/gen/rss?size={}", bytes)), server.ca_file()},
                                 out.write_end());
  out.close_write();
  const std::string text = read_all(out.read_end(), kDownloadTimeoutS);
  const int status = child.wait(10);
  long long kib = 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::sscanf(text.c_str(), "maxrss_kib %lld", &kib) != 1)
    fail(fmt::format("the {}-byte child failed (wait status {}, said \"{}\")", bytes, status, text));
  return static_cast<double>(kib) / 1024;
}

}  // namespace

// The child's side: one file, then its peak resident size.
int rss_child(std::int64_t bytes, const std::string& url, const std::string& ca_file) {
  InstallerApp& a = test::app();
  a.transfer_options.ca_file = ca_file;
  test::watch_boxes();
  test::detail::TempDir folder = test::detail::TempDir::create("velmora-bench-rss-");
  FileSet files;
  files.bytes_each = bytes;
  files.entries = {{"rss.bin", url}};
  download_through_window(files, folder.path());
  fmt::print("maxrss_kib {}\n", peak_rss_kib());
  std::fflush(stdout);
  return 0;
}

void measure_peak_rss(const test::TestServer& server) {
  fmt::print("7. Peak resident memory (VmHWM) of a process that downloads one file through the window\n");
  std::vector<double> peaks;
  for (std::int64_t bytes : kRssSizes) {
    std::fprintf(stderr, "memory child for %lld bytes...\n", static_cast<long long>(bytes));
    peaks.push_back(peak_rss_mib(server, bytes));
    fmt::print("   peak RSS, one file of {}: {:.1f} MiB\n", size_text(bytes), peaks.back());
    std::fflush(stdout);
  }
  fmt::print("   peak RSS difference, {} file minus {} file: {:.1f} MiB\n", size_text(kRssSizes[2]),
             size_text(kRssSizes[0]), peaks.back() - peaks.front());
  std::fflush(stdout);
}

}  // namespace velmora::bench
