/*
 * Runs the download probe as a child process and checks how it ends when cancelled during a
 * transfer. The child gets the server's CA file, a slow URL and a fresh folder, and is polled
 * until it exits. The deadline of 30 seconds is shorter than the transfer, so a child that waited
 * for its download would be killed and fail the test.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/test_server.h"

extern char** environ;

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Cancel while a file is arriving: the process ends at once with status 0,
// without waiting for the worker, and the partial file stays as it was.
TEST(CancelMidRun, EndsTheProcessAtOnceAndLeavesThePartialFile) {
  test::TestServer server;
  const fs::path dest = fs::temp_directory_path() / ("velmora-cancel-" + std::to_string(getpid()));
  fs::remove_all(dest);
  const std::string url = server.url("/gen/s?size=10000000&rate=200000");  // about 50 s
  std::vector<std::string> args = {VELMORA_DOWNLOAD_PROBE, server.ca_file(), url, dest.string()};
  // posix_spawn wants mutable pointers ending in a null; they point into args, which must stay
  // unchanged until the spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  int status = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed child so that no zombie is left behind.
      waitpid(pid, &status, 0);
      FAIL() << "the process did not end";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const fs::path samples = dest / "Velmora" / "Samples";
  ASSERT_TRUE(fs::exists(samples / "Shimmer.nkx.part"));
  const auto kept = fs::file_size(samples / "Shimmer.nkx.part");
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, 10000000u);
  EXPECT_FALSE(fs::exists(samples / "Shimmer.nkx"));
  fs::remove_all(dest);
}

}  // namespace
}  // namespace velmora
