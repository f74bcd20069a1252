// Figures 1, 2 and 5: the download through the window beside the curl tool,
// alternated, and what the window's downloads cost in CPU per MiB.
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "bench_support.h"

namespace velmora::bench {

namespace {

namespace fs = std::filesystem;

// 33,554,432 bytes, which is 4096 pieces of 8 KiB per file.
constexpr std::int64_t kFileBytes = 32 * 1048576LL;

// One curl process per file, one after the other, as the worker fetches them.
double download_with_curl(const FileSet& files, const std::string& ca_file, const fs::path& folder) {
  // curl does not create the folder of its -o path by itself, so it is made here, before the clock
  // starts.
  fs::create_directories(folder);
  const auto start = Clock::now();
  for (const DownloadEntry& entry : files.entries) {
    // Proxy settings in the environment are bypassed for every host, and the test server's own CA
    // is accepted. Starting and ending each process is part of the measured time.
    Process curl = Process::start({"curl", "--noproxy", "*", "--cacert", ca_file, "-s", "-o",
                                   (folder / entry.name).string(), entry.url});
    const int status = curl.wait(kDownloadTimeoutS);
    // The exit code means something only after a normal exit, so WIFEXITED is tested first; a curl
    // killed by a signal fails too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      fail(fmt::format("curl {} failed (wait status {})", entry.url, status));
  }
  // The clock stops before the size checks, which are not part of the download. They matter
  // because curl, without its --fail option, also exits with 0 after an HTTP error page.
  const auto end = Clock::now();
  for (const DownloadEntry& entry : files.entries) check_size(folder / entry.name, files.bytes_each);
  return seconds_between(start, end);
}

}  // namespace

Downloads measure_throughput(const test::TestServer& server, const std::string& work) {
  Downloads downloads;
  // files refers to the member inside downloads, so the runs below use the same set that the later
  // reports receive.
  const FileSet& files = downloads.files = make_files(server, kFiles, kFileBytes, "bench");
  fmt::print("files: {} x {:.0f} MiB from the local HTTPS test server on 127.0.0.1, into {}\n\n", kFiles,
             static_cast<double>(kFileBytes) / kMiB, work);
  std::fflush(stdout);

  // Alternated, so a drift of the machine touches both sides alike.
  std::vector<WindowRun>& window_runs = downloads.window_runs;
  std::vector<double> curl_runs;
  for (int run = 0; run < kRuns; ++run) {
    std::fprintf(stderr, "download run %d of %d...\n", run + 1, kRuns);
    const fs::path destination = fs::path(work) / "window";
    window_runs.push_back(download_through_window(files, destination.string()));
    // Each side's files are deleted before the other side starts, outside both timings, so every
    // run writes into a fresh folder and the disk holds one set at a time.
    fs::remove_all(destination);
    const fs::path folder = fs::path(work) / "curl";
    curl_runs.push_back(download_with_curl(files, server.ca_file(), folder));
    fs::remove_all(folder);
  }

  std::vector<double> window_rate, window_wall, curl_rate;
  for (const WindowRun& run : window_runs) {
    window_wall.push_back(run.wall_s);
    window_rate.push_back(files.mib() / run.wall_s);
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
  // A ratio of the two medians, not a median of per-run ratios. Medians of 90 and 100 MiB/s give
  // 0.900; above 1 the window was faster.
  fmt::print("   ratio window/curl: {:.3f}\n", median(window_rate) / median(curl_rate));
  std::fflush(stdout);
  return downloads;
}

void report_cpu_per_mib(const Downloads& downloads) {
  const double mib = downloads.files.mib();
  std::vector<double> cpu_per_mib, user_per_mib, sys_per_mib;
  for (const WindowRun& run : downloads.window_runs) {
    // User and system time are added and divided by the size of the whole set, not of one file:
    // 0.32 s for 64 MiB gives 0.00500 s/MiB.
    cpu_per_mib.push_back((run.cpu.user + run.cpu.sys) / mib);
    user_per_mib.push_back(run.cpu.user / mib);
    sys_per_mib.push_back(run.cpu.sys / mib);
  }
  fmt::print("5. CPU time of the whole process per MiB during the window downloads (user+sys)\n");
  for (int i = 0; i < kRuns; ++i)
    fmt::print("   run {}: {:.5f} s/MiB (user {:.5f}, sys {:.5f})\n", i + 1, cpu_per_mib[i], user_per_mib[i],
               sys_per_mib[i]);
  fmt::print("   CPU per MiB, median of {}: {:.5f} s/MiB\n", kRuns, median(cpu_per_mib));
  std::fflush(stdout);
}

}  // namespace velmora::bench
