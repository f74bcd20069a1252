#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // The tests' own server is local; a proxy of the environment must not take it.
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  const int result = RUN_ALL_TESTS();
  // Like the installer: background threads may still be blocked in a hand-over.
  std::fflush(nullptr);
  std::_Exit(result);
}
