/*
 * Starts a Python server as a child process, learns its ports and CA file from one JSON line on
 * the child's stdout, and later queries it over HTTPS with libcurl. The constructor works in a
 * fixed order: temporary directory, two pipes, spawn, closing of the child's pipe ends, reading
 * the line, parsing it. Move-only owners hold the directory, the process and the write end of the
 * child's stdin, so a throw halfway cleans up what exists so far. Closing that write end is what
 * tells the child to exit. gen_bytes stands apart and computes an expected body without the
 * server.
 */
#include "test_server.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#ifndef VELMORA_TEST_SERVER_SCRIPT
// A relative fallback: it is found only from a working directory that contains tests/, so a build
// that runs elsewhere has to define the macro.
#define VELMORA_TEST_SERVER_SCRIPT "tests/support/https_server.py"
#endif

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that the child
// gets this process's environment.
extern char** environ;

namespace velmora::test {

namespace detail {

UniqueFd::~UniqueFd() { reset(); }

// The source is left at -1, so exactly one object closes the descriptor.
UniqueFd::UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// fd_ returns to -1, so a repeated reset or the destructor does nothing. Closing the same number
// twice could hit an unrelated file that has since been given it.
void UniqueFd::reset() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

TempDir::~TempDir() {
  if (!path_.empty()) {
    // The error_code overload reports file errors here instead of throwing, since an exception
    // leaving a destructor would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
}

// Exchanged rather than moved: a moved-from string has unspecified contents, and only an empty
// path tells the destructor that there is nothing to remove.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    // The directory held so far goes to a local, whose destructor removes it once path_ has its
    // new value.
    TempDir old(std::move(*this));
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

// Uses TMPDIR, or /tmp when it is unset or empty. With prefix "ab-" and no TMPDIR the pattern is
// "/tmp/ab-XXXXXX"; mkdtemp replaces the X's in place and creates the directory.
TempDir TempDir::create(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = (base != nullptr && *base != '\0') ? base : "/tmp";
  pattern += '/';
  pattern += prefix;
  pattern += "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(),
                            "mkdtemp(" + pattern + ")");
  }
  // Made absolute so that the path still holds for removal if TMPDIR was relative and the working
  // directory changes later.
  return TempDir(std::filesystem::absolute(pattern).string());
}

ChildProcess::~ChildProcess() { reap(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is waited for first, so this assignment can block for the whole grace
    // period.
    reap();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

// For startup failures, where stdin_ may still be open: the child has then seen no end of input,
// and reap() alone could wait out its full grace period.
void ChildProcess::kill_now() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    reap();
  }
}

// Polls every 5 ms, then kills and waits without a limit. pid_ is -1 on every way out, so a later
// call returns at once and never signals a number the system may have reused.
void ChildProcess::reap() {
  if (pid_ <= 0) return;
  // The server exits as soon as its stdin closes; the grace period only
  // covers a slow interpreter shutdown.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // A result of 0 means the child still runs. An error other than EINTR, such as ECHILD, means
    // there is nothing left to wait for and also ends the wait.
    if (r == pid_ || (r < 0 && errno != EINTR)) {
      pid_ = -1;
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid_, SIGKILL);
  int status = 0;
  // SIGKILL cannot be caught, so this blocking wait is repeated only when a signal interrupts it.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace detail

namespace {

using detail::ChildProcess;
using detail::TempDir;
using detail::UniqueFd;

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Keeps both ends close-on-exec and off 0..2, so that dup2 onto the child's
// stdin/stdout always clears the flag and no other child inherits the write
// end (which would keep the server alive past this process).
std::pair<UniqueFd, UniqueFd> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno("pipe2");
  // Owned at once, so a throw further down closes both ends.
  UniqueFd ends[2] = {UniqueFd(fds[0]), UniqueFd(fds[1])};
  for (auto& end : ends) {
    // If this process started with stdin closed, pipe2 may hand out 0. F_DUPFD_CLOEXEC picks the
    // lowest free number from 3 up, and the assignment below closes the low one.
    if (end.get() <= 2) {
      const int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
      if (moved < 0) throw_errno("fcntl(F_DUPFD_CLOEXEC)");
      end = UniqueFd(moved);
    }
  }
  return {std::move(ends[0]), std::move(ends[1])};
}

// Owns the list of descriptor changes for posix_spawnp. These functions return their error code
// instead of setting errno, so rc goes into the exception.
class SpawnActions {
 public:
  SpawnActions() {
    if (const int rc = ::posix_spawn_file_actions_init(&actions_); rc != 0) {
      throw std::system_error(rc, std::generic_category(), "posix_spawn_file_actions_init");
    }
  }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  // Only records the step; the child carries it out before the new program starts.
  void dup2(int from, int to) {
    if (const int rc = ::posix_spawn_file_actions_adddup2(&actions_, from, to); rc != 0) {
      throw std::system_error(rc, std::generic_category(), "posix_spawn_file_actions_adddup2");
    }
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Reads up to the first newline, giving up at the deadline. Returns nullopt
// if the writer closed the pipe first.
std::optional<std::string> read_line(int fd, std::chrono::steady_clock::time_point deadline,
                                     bool& timed_out) {
  std::string data;
  timed_out = false;
  for (;;) {
    if (const auto nl = data.find('\n'); nl != std::string::npos) {
      // Drops the newline and whatever was read after it, which fits a server that reports a
      // single line.
      data.resize(nl);
      return data;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Less than a millisecond left rounds down to 0 and counts as timed out. This also keeps
    // negative values from poll, which would wait forever on them.
    if (left.count() <= 0) {
      timed_out = true;
      return std::nullopt;
    }
    pollfd p{fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0) {
      if (errno == EINTR) continue;
      throw_errno("poll");
    }
    // Goes round again so that the deadline check above reports the timeout.
    if (rc == 0) continue;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw_errno("read");
    }
    // End of file: timed_out stays false, which lets the caller tell an exit from a timeout. A
    // partial line is discarded.
    if (n == 0) return std::nullopt;
    data.append(buf, static_cast<std::size_t>(n));
  }
}

// Just enough JSON for the two fixed shapes the server prints: an object of
// integers and strings, and an array of strings.
class JsonReader {
 public:
  // Keeps a view, so the text must outlive the reader.
  explicit JsonReader(std::string_view text) : text_(text) {}

  void expect(char c) {
    skip_space();
    if (pos_ >= text_.size() || text_[pos_] != c) fail(std::string("expected '") + c + "'");
    ++pos_;
  }

  // On a mismatch just white space is skipped, so the caller can try another character at the same
  // place. The comma loops rely on this.
  bool consume(char c) {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool peek_is(char c) {
    skip_space();
    return pos_ < text_.size() && text_[pos_] == c;
  }

  void expect_end() {
    skip_space();
    if (pos_ != text_.size()) fail("trailing characters");
  }

  long long integer() {
    skip_space();
    const std::size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    const std::string digits(text_.substr(start, pos_ - start));
    // At most 18 characters, sign included, fit a 64-bit long long, so stoll cannot overflow. For
    // "12.5" this returns 12 and leaves ".5" for the next expect() to refuse.
    if (digits.empty() || digits == "-" || digits.size() > 18) fail("expected an integer");
    return std::stoll(digits);
  }

  std::string string() {
    expect('"');
    std::string out;
    for (;;) {
      if (pos_ >= text_.size()) fail("unterminated string");
      const char c = text_[pos_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) fail("unterminated escape");
      const char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': append_utf8(out, code_point()); break;
        default: fail("bad escape");
      }
    }
  }

 private:
  void skip_space() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  unsigned hex4() {
    if (pos_ + 4 > text_.size()) fail("short \\u escape");
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[pos_++];
      // Each digit shifts the earlier ones up by four bits: "00e9" goes through 0, 0, 0xE and ends
      // at 0xE9.
      v <<= 4;
      if (h >= '0' && h <= '9') v |= static_cast<unsigned>(h - '0');
      else if (h >= 'a' && h <= 'f') v |= static_cast<unsigned>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') v |= static_cast<unsigned>(h - 'A' + 10);
      else fail("bad \\u escape");
    }
    return v;
  }

  // Python's json escapes everything outside ASCII, astral characters as
  // surrogate pairs.
  unsigned code_point() {
    const unsigned first = hex4();
    if (first >= 0xD800 && first <= 0xDBFF && pos_ + 6 <= text_.size() && text_[pos_] == '\\' &&
        text_[pos_ + 1] == 'u') {
      pos_ += 2;
      const unsigned second = hex4();
      if (second >= 0xDC00 && second <= 0xDFFF) {
        return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
      }
      fail("unpaired surrogate");
    }
    return first;
  }

  // Writes one to four UTF-8 bytes, six payload bits in each trailing byte. 0xE9 takes the second
  // branch and becomes 0xC3 0xA9.
  static void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // The offset is the reading position, which can already be past the character that was refused.
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("test server: bad JSON (" + what + " at offset " +
                             std::to_string(pos_) + "): " + std::string(text_));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

std::vector<std::string> parse_string_list(std::string_view text) {
  JsonReader json(text);
  std::vector<std::string> out;
  json.expect('[');
  // The empty array is handled apart because the loop body demands a string. For the same reason a
  // trailing comma is refused.
  if (!json.consume(']')) {
    do {
      out.push_back(json.string());
    } while (json.consume(','));
    json.expect(']');
  }
  json.expect_end();
  return out;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// libcurl may deliver a body in several pieces, so this appends. Returning any other count than
// the one received would make the transfer fail.
std::size_t append_to_string(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::string fetch(const std::string& url, const std::string& ca_file) {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) throw std::runtime_error("test server: curl_easy_init failed");
  std::string body;
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
  // Turns proxies off for every host, whatever the environment says.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
  // Must stay alive through the transfer. It can remain empty on failure, hence the fallback to
  // curl_easy_strerror below.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_to_string);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    throw std::runtime_error("test server: GET " + url + " failed: " +
                             (error[0] != '\0' ? std::string(error) : curl_easy_strerror(rc)));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // For libcurl an HTTP error page is still a completed transfer, so the status needs its own
  // check.
  if (status != 200) {
    throw std::runtime_error("test server: GET " + url + " answered " + std::to_string(status));
  }
  return body;
}

}  // namespace

TestServer::TestServer() {
  workdir_ = TempDir::create("velmora-test-server-");
  auto [stdin_read, stdin_write] = make_pipe();
  auto [stdout_read, stdout_write] = make_pipe();

  SpawnActions actions;
  actions.dup2(stdin_read.get(), STDIN_FILENO);
  actions.dup2(stdout_write.get(), STDOUT_FILENO);

  // posix_spawnp wants pointers to non-const characters, so the arguments live in strings that
  // outlast the call.
  std::string argv_storage[] = {"python3", VELMORA_TEST_SERVER_SCRIPT, "--workdir",
                                workdir_.path()};
  char* argv[] = {argv_storage[0].data(), argv_storage[1].data(), argv_storage[2].data(),
                  argv_storage[3].data(), nullptr};
  pid_t pid = -1;
  if (const int rc = ::posix_spawnp(&pid, "python3", actions.get(), nullptr, argv, environ);
      rc != 0) {
    throw std::system_error(rc, std::generic_category(), "test server: spawning python3");
  }
  // Owned straight after the spawn: from here on a throw closes stdin_, if it is set, and then
  // reaps the child.
  process_ = ChildProcess(pid);
  stdin_ = std::move(stdin_write);
  // Only the child may hold these ends, or EOF would never arrive on either side.
  stdin_read.reset();
  stdout_write.reset();

  bool timed_out = false;
  const auto line = read_line(stdout_read.get(),
                              std::chrono::steady_clock::now() + std::chrono::seconds(20), timed_out);
  if (!line) {
    process_.kill_now();
    throw std::runtime_error(
        std::string("test server: ") + VELMORA_TEST_SERVER_SCRIPT +
        (timed_out ? " did not report its ports within 20 s"
                   : " exited before reporting its ports (its stderr is above)"));
  }

  JsonReader json(*line);
  json.expect('{');
  if (!json.peek_is('}')) {
    do {
      const std::string key = json.string();
      json.expect(':');
      if (key == "ca") {
        ca_file_ = json.string();
      } else if (key == "port" || key == "wrong_host_port" || key == "untrusted_port" ||
                 key == "http_port") {
        const long long value = json.integer();
        // Checked before narrowing to int. Refusing 0 also lets 0 mean "not reported" in the
        // completeness check at the end.
        if (value <= 0 || value > 65535) {
          process_.kill_now();
          throw std::runtime_error("test server: bad " + key + " in " + *line);
        }
        const int port = static_cast<int>(value);
        if (key == "port") port_ = port;
        else if (key == "wrong_host_port") wrong_host_port_ = port;
        else if (key == "untrusted_port") untrusted_port_ = port;
        else http_port_ = port;
      } else {
        // An unknown key is refused, not skipped, because the reader cannot tell what type of
        // value follows it.
        process_.kill_now();
        throw std::runtime_error("test server: unexpected key '" + key + "' in " + *line);
      }
    } while (json.consume(','));
  }
  json.expect('}');
  json.expect_end();
  if (port_ == 0 || wrong_host_port_ == 0 || untrusted_port_ == 0 || http_port_ == 0 ||
      ca_file_.empty()) {
    process_.kill_now();
    throw std::runtime_error("test server: incomplete startup line: " + *line);
  }
}

// Defined here but defaulted: the order of the members does the shutdown.
TestServer::~TestServer() = default;

std::string TestServer::url(std::string_view path_and_query) const {
  return url_on(port_, path_and_query);
}

// Adds the leading slash when it is missing, so "log" and "/log" give the same URL and an empty
// path gives "/". The scheme is https whatever the port.
std::string TestServer::url_on(int port, std::string_view path_and_query) const {
  std::string out = "https://127.0.0.1:" + std::to_string(port);
  if (path_and_query.empty() || path_and_query.front() != '/') out += '/';
  out += path_and_query;
  return out;
}

std::vector<std::string> TestServer::log() const {
  return parse_string_list(fetch(url("/log"), ca_file_));
}

// The answer's body is dropped, but a failed transfer or a status other than 200 still throws.
void TestServer::clear_log() const { fetch(url("/log/clear"), ca_file_); }

std::string gen_bytes(std::size_t size) {
  std::string out(size, '\0');
  unsigned value = 3;  // (i * 7 + 3) % 251 at i == 0, then stepped by 7.
  for (std::size_t i = 0; i < size; ++i) {
    out[i] = static_cast<char>(value);
    value += 7;
    // value was below 251 before the step, so one subtraction is a full modulo. Byte 35 is 248;
    // the next step gives 255, which becomes 4, just as (36 * 7 + 3) % 251 does.
    if (value >= 251) value -= 251;
  }
  return out;
}

}  // namespace velmora::test
