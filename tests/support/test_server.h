#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::test {

namespace detail {

// Owns one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept;
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  void reset();

 private:
  int fd_ = -1;
};

// Owns a directory tree made with mkdtemp; removes it on destruction.
class TempDir {
 public:
  TempDir() = default;
  explicit TempDir(std::string path) : path_(std::move(path)) {}
  ~TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

  static TempDir create(std::string_view prefix);

 private:
  std::string path_;
};

// Owns a child process; waits for it on destruction, killing it if it does
// not exit on its own within a few seconds.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void kill_now();

 private:
  void reap();
  pid_t pid_ = -1;
};

}  // namespace detail

// The Python HTTPS server from tests/support/https_server.py, running for the
// lifetime of this object. It serves only on 127.0.0.1 and exits by itself
// when this process goes away.
class TestServer {
 public:
  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Certificate signed by ca_file() for 127.0.0.1 and localhost.
  int port() const { return port_; }
  // Certificate signed by ca_file() for other.invalid only.
  int wrong_host_port() const { return wrong_host_port_; }
  // Self-signed certificate for 127.0.0.1, not signed by ca_file().
  int untrusted_port() const { return untrusted_port_; }
  // Plain HTTP, same routes.
  int http_port() const { return http_port_; }
  const std::string& ca_file() const { return ca_file_; }

  // https://127.0.0.1:<port><path_and_query>
  std::string url(std::string_view path_and_query) const;
  std::string url_on(int port, std::string_view path_and_query) const;

  // Request paths (with query) the server has answered, oldest first,
  // leaving out /log requests themselves.
  std::vector<std::string> log() const;
  void clear_log() const;

 private:
  // Destroyed in reverse order: the server's stdin closes first, which makes
  // it exit, then it is reaped, then its certificates are removed.
  detail::TempDir workdir_;
  detail::ChildProcess process_;
  detail::UniqueFd stdin_;

  int port_ = 0;
  int wrong_host_port_ = 0;
  int untrusted_port_ = 0;
  int http_port_ = 0;
  std::string ca_file_;
};

// The bytes /gen serves: byte i is (i * 7 + 3) % 251.
std::string gen_bytes(std::size_t size);

}  // namespace velmora::test
