// Measures the download path through the wizard, next to curl, and the
// installer's start-up next to wish. Prints figures; judges nothing. Each
// figure's code is in the file its part of the report names.
//
//   velmora_bench                     the whole benchmark (needs an X display)
//   velmora_bench --startup           the start-up figure alone
//   velmora_bench --rss BYTES URL CA  one file through the real path, then
//                                     prints this process's peak resident size
#include <curl/curl.h>

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "bench_support.h"
#include "support/test_server.h"
#include "support/ui_harness.h"
#include "wizard/installer_app.h"

namespace velmora::bench {
namespace {

void print_machine() {
  fmt::print("Velmora download benchmark ({} build)\n", VELMORA_BUILD_TYPE);
  fmt::print("machine: nproc {}, CPU {}\n", online_cpus(), cpu_model());
  fmt::print("load average at the start: {}\n", load_average());
  fmt::print("libcurl in the installer: {}\n", curl_version());
  std::fflush(stdout);
}

void print_load_at_end() {
  fmt::print("load average at the end: {}\n", load_average());
  std::fflush(stdout);
}

int run_benchmark() {
  print_machine();
  reserve_refresh_log();
  test::TestServer server;
  InstallerApp& a = test::app();
  a.transfer_options.ca_file = server.ca_file();
  test::watch_boxes();
  test::detail::TempDir work = test::detail::TempDir::create("velmora-bench-");

  const Downloads downloads = measure_throughput(server, work.path());
  report_download_refreshes(downloads);
  measure_round_trips();
  report_cpu_per_mib(downloads);
  measure_held_cpu(server, work.path());
  measure_peak_rss(server);
  {
    MapWatch watch;
    measure_idle_window(watch);
    measure_start_up(watch, work.path());
  }
  print_load_at_end();
  return 0;
}

int run_start_up() {
  print_machine();
  test::detail::TempDir work = test::detail::TempDir::create("velmora-bench-");
  MapWatch watch;
  measure_start_up(watch, work.path());
  print_load_at_end();
  return 0;
}

// libcurl asks for this before any thread exists.
struct CurlGlobal {
  CurlGlobal() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) fail("libcurl cannot start");
  }
  ~CurlGlobal() { curl_global_cleanup(); }
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;
};

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) {
  using namespace velmora::bench;
  try {
    CurlGlobal curl;
    if (argc == 5 && std::string_view(argv[1]) == "--rss")
      return rss_child(std::stoll(argv[2]), argv[3], argv[4]);
    if (argc == 2 && std::string_view(argv[1]) == "--startup") return run_start_up();
    if (argc != 1) {
      std::fprintf(stderr, "usage: %s [--startup]\n       %s --rss BYTES URL CA\n", argv[0], argv[0]);
      return 2;
    }
    return run_benchmark();
  } catch (const std::exception& e) {
    fail(e.what());
  }
}
