#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <cctype>

#include "download/libcurl_loader.h"
#include "download/progress_display.h"
#include "download/wall_clock.h"
#include "wizard/catalogue.h"
#include "wizard/installer_app.h"

// Headers older than the options: libcurl never renumbers one.
#if LIBCURL_VERSION_NUM < 0x075500
#define CURLOPT_PROTOCOLS_STR static_cast<CURLoption>(CURLOPTTYPE_OBJECTPOINT + 318)
#define CURLOPT_REDIR_PROTOCOLS_STR static_cast<CURLoption>(CURLOPTTYPE_OBJECTPOINT + 319)
#endif
#ifndef CURL_WRITEFUNC_ERROR
#define CURL_WRITEFUNC_ERROR 0xFFFFFFFF
#endif

namespace velmora {

namespace {

constexpr std::size_t kPiece = 8192;
// Bytes per second below which, kept up for the stall time, a file fails:
// at less, even a small file would take hours.
constexpr long kStallFloor = 1024;

class TransferError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CurlCleanup {
  void operator()(CURL* handle) const { libcurl().easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

// Sets one handle's options; an option libcurl refuses fails the file, by its name.
class Options {
 public:
  Options(const Libcurl& api, CURL* curl) : api_(api), curl_(curl) {}

  // Only the types libcurl reads: a long, an object or a function pointer.
  template <class Value>
  void set(CURLoption option, const char* name, Value value) const {
    static_assert(std::is_same_v<Value, long> || std::is_pointer_v<Value>);
    check(name, api_.easy_setopt(curl_, option, value));
  }

  // HTTPS only. Before 7.85, libcurl knows the rule by its bit mask alone.
  void https_only(CURLoption by_name, const char* name, CURLoption by_mask, const char* mask_name) const {
    const CURLcode result = api_.easy_setopt(curl_, by_name, "https");
    if (result == CURLE_UNKNOWN_OPTION || result == CURLE_BAD_FUNCTION_ARGUMENT)
      set(by_mask, mask_name, static_cast<long>(CURLPROTO_HTTPS));
    else
      check(name, result);
  }

 private:
  void check(const char* name, CURLcode result) const {
    if (result != CURLE_OK)
      throw TransferError(std::string("libcurl refused ") + name + ": " + api_.easy_strerror(result));
  }

  const Libcurl& api_;
  CURL* curl_;
};
#define VELMORA_SET(options, option, value) (options).set(option, #option, value)
#define VELMORA_HTTPS_ONLY(options, by_name, by_mask) (options).https_only(by_name, #by_name, by_mask, #by_mask)

// Failures name the action and the system's reason, not the path: the error
// box names the file already, and a path near the system's limit would push
// the reason off the screen.
[[noreturn]] void fail_with(int error, const char* what) {
  throw TransferError(std::string(what) + ": " + std::strerror(error));
}
[[noreturn]] void fail(const char* what) { fail_with(errno, what); }

// A file made fresh for writing. Whatever stands at its name is never opened:
// a link would write through to another file, a FIFO would block for ever.
class OutputFile {
 public:
  OutputFile() = default;
  // Copying is barred because two owners would close the same descriptor.
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // `mode`, when given, is set as it stands, past the umask: the permission
  // bits of the file this one replaces.
  void open(const std::string& path, std::optional<mode_t> mode) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) fail_with(EISDIR, "cannot open the file");
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail("cannot remove the old temporary file");
    } else if (errno != ENOENT) {
      fail("cannot open the file");
    }
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) fail("cannot open the file");
    if (::fstat(fd_, &info) != 0) fail("cannot open the file");
    if (!S_ISREG(info.st_mode)) throw TransferError("cannot open the file: not a regular file");
    if (mode && ::fchmod(fd_, *mode) != 0) fail("cannot set the file's permissions");
  }
  // A short write is no error: the rest is written, until the system refuses.
  void write(const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t written = ::write(fd_, data, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        fail("cannot write the file");
      }
      if (written == 0) throw TransferError("cannot write the file: the system took no bytes");
      data += written;
      size -= static_cast<std::size_t>(written);
      written_ += written;
    }
    start_write_back();
  }
  // On disk before it may take its final name: a power cut never leaves a
  // short file there.
  void close() {
    if (::fsync(fd_) != 0) fail("cannot write the file");
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) fail("cannot close the file");
  }

 private:
  // Sets the disk to work on what has been written while the download goes
  // on, so the fsync before the rename has little left to wait for. Only
  // advice: a failure to write shows in the fsync.
  void start_write_back() {
#ifdef __linux__
    constexpr off_t kStep = 1 << 20;
    if (written_ - handed_to_disk_ < kStep) return;
    ::sync_file_range(fd_, handed_to_disk_, written_ - handed_to_disk_, SYNC_FILE_RANGE_WRITE);
    handed_to_disk_ = written_;
#endif
  }

  int fd_ = -1;
  off_t written_ = 0;
  off_t handed_to_disk_ = 0;
};

// Only text is lowered, so prefix must already be in lower case.
bool iequals_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  const auto first = text.find_first_not_of(blanks);
  // Text made of blanks alone gives an empty view; otherwise " 1234\r\n" becomes "1234".
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Only one or more ASCII digits that fit a signed 64-bit integer.
std::int64_t parse_content_length(std::string_view raw) {
  const std::string_view digits = trim(raw);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Checked separately because from_chars would accept "-5". A number one past the 64-bit maximum
  // passes this test but is refused through ec.
  const bool all_digits = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  if (!all_digits || ec != std::errc() || end != digits.data() + digits.size())
    throw TransferError("invalid Content-Length \"" + std::string(digits) + "\"");
  return value;
}

// A status line as the error text: a server may choose a reason phrase of any
// length, and a box must stay readable.
std::string shown_status(std::string_view line) {
  constexpr std::size_t kMost = 200;
  line = trim(line);
  if (line.size() <= kMost) return std::string(line);
  std::size_t cut = kMost;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;  // whole characters
  return std::string(line.substr(0, cut)) + "…";
}

}  // namespace

// The state of one file's transfer, shared with libcurl's callbacks.
struct FileTransfer {
  FileTransfer(InstallerApp& app, const std::string& d, double start_global, int current_index,
               int total_files)
      : dest(d), display(app, start_global, current_index, total_files) {}

  // Only a reference: the caller's string must outlive the transfer.
  const std::string& dest;

  CURL* curl = nullptr;
  // Of the response whose headers are coming in.
  std::optional<std::string> content_length;
  std::string status_line;
  bool has_location = false;
  bool chunked = false;
  // Set by begin; from then on header lines are ignored and begin is not run again.
  bool started = false;
  // Stays 0 when no length was announced, and then no progress is shown.
  std::int64_t total = 0;
  std::int64_t downloaded = 0;
  double start_time = 0;
  OutputFile file;
  // Carries an exception out of on_body, past libcurl's C code, to download_file.
  std::exception_ptr error;

  ProgressDisplay display;

  std::string part_path() const { return dest + ".part"; }

  // Of the response whose headers are coming in.
  long status() const {
    long code = 0;
    if (const CURLcode result = libcurl().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code); result != CURLE_OK)
      throw TransferError(std::string("cannot read the response's status: ") + libcurl().easy_strerror(result));
    return code;
  }

  // A body that only the connection's close ends: anyone on the path can cut
  // it short, and libcurl takes the cut for the end. HTTP/2 and 3 frame every
  // body; HTTP/0.9, which has no status line, none.
  bool close_delimited() const {
    const bool framed_by_protocol = status_line.rfind("HTTP/2", 0) == 0 || status_line.rfind("HTTP/3", 0) == 0;
    return !framed_by_protocol && !content_length && !chunked;
  }

  // A response libcurl goes past: an interim one, or a redirect it follows.
  bool passed_over() const {
    const long code = status();
    return (code >= 100 && code < 200) || (code >= 300 && code < 400 && has_location);
  }

  // The final response's head is in, its body not yet: check it, then make
  // the file, so the file's clock leaves out nothing of the body.
  void begin() {
    started = true;
    // Anything else (a 204, a 206, a 304) is not the file, and must not replace one.
    if (status() != 200) throw TransferError("the server answered " + shown_status(status_line));
    if (close_delimited()) throw TransferError("the server did not say where the file ends");
    total = content_length ? parse_content_length(*content_length) : 0;
    start_time = wall_clock();
    std::error_code made;
    std::filesystem::create_directories(std::filesystem::path(dest).parent_path(), made);
    if (made) throw TransferError("cannot make the file's folder: " + made.message());
    // A file there that this process may not write stays as it is: the
    // rename would replace it all the same.
    std::optional<mode_t> mode;
    struct stat old {};
    if (::stat(dest.c_str(), &old) == 0) {
      if (S_ISDIR(old.st_mode)) fail_with(EISDIR, "cannot open the file");
      if (::faccessat(AT_FDCWD, dest.c_str(), W_OK, AT_EACCESS) != 0) fail("cannot open the file");
      mode = old.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO);
    } else if (errno != ENOENT) {
      fail("cannot open the file");
    }
    file.open(part_path(), mode);
  }

  // The file whole on disk, under its final name.
  void finish() {
    file.close();
    if (::rename(part_path().c_str(), dest.c_str()) != 0) fail("cannot give the file its name");
  }

  void piece(const char* data, std::size_t size) {
    if (size == 0) return;
    file.write(data, size);
    downloaded += static_cast<std::int64_t>(size);
    // The test also keeps refresh from dividing by zero.
    if (total > 0) display.refresh(downloaded, total, start_time);
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& self = *static_cast<FileTransfer*>(user);
    const std::string_view line(data, size * count);
    if (self.started) return line.size();  // trailers
    try {
      if (line.substr(0, 5) == "HTTP/") {  // a new response: forget the previous one's headers
        self.status_line.assign(line.substr(0, 1024));
        self.content_length.reset();
        self.has_location = false;
        self.chunked = false;
      } else if (iequals_prefix(line, "content-length:")) {
        self.content_length = std::string(line.substr(15));
      } else if (iequals_prefix(line, "transfer-encoding:")) {
        // Chunked framing only as the last coding (rfind's npos + 1 is 0: one coding).
        const std::string_view codings = trim(line.substr(18));
        const std::string_view last = trim(codings.substr(codings.rfind(',') + 1));
        self.chunked = last.size() == 7 && iequals_prefix(last, "chunked");
      } else if (iequals_prefix(line, "location:")) {
        self.has_location = !trim(line.substr(9)).empty();
      } else if (trim(line).empty() && !self.passed_over()) {
        self.begin();
      }
      return line.size();
    } catch (...) {
      self.error = std::current_exception();
      return 0;  // any other count than the line's makes libcurl stop
    }
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& self = *static_cast<FileTransfer*>(user);
    const std::size_t length = size * count;
    try {
      // Bodies of followed redirects are not passed on by libcurl, so the first bytes seen here
      // belong to the final response.
      if (!self.started) self.begin();
      // A block of 20000 bytes is handled as 8192, 8192 and 3616.
      for (std::size_t offset = 0; offset < length; offset += kPiece)
        self.piece(data + offset, std::min(kPiece, length - offset));
      return length;
    } catch (...) {
      // An exception must not unwind through libcurl's C frames; the returned error makes the
      // transfer stop instead.
      self.error = std::current_exception();
      return CURL_WRITEFUNC_ERROR;
    }
  }
};

void InstallerApp::download_file(const std::string& url, const std::string& dest,
                                 double start_global, int current_index, int total_files,
                                 const std::string& /*filename*/) {
  const Libcurl& api = libcurl();
  CurlHandle handle(api.easy_init());
  if (!handle) throw TransferError("cannot start an HTTPS request");
  CURL* curl = handle.get();
  FileTransfer transfer(*this, dest, start_global, current_index, total_files);
  transfer.curl = curl;
  char error_text[CURL_ERROR_SIZE] = {};

  const Options options(api, curl);
  VELMORA_SET(options, CURLOPT_URL, url.c_str());
  VELMORA_SET(options, CURLOPT_NOSIGNAL, 1L);
  // A proxy's own answer to CONNECT is not the file's response.
  VELMORA_SET(options, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // HTTPS only, redirects included: a certificate check is worth nothing after a downgrade.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // the bit masks, for libcurl before 7.85
  VELMORA_HTTPS_ONLY(options, CURLOPT_PROTOCOLS_STR, CURLOPT_PROTOCOLS);
  VELMORA_HTTPS_ONLY(options, CURLOPT_REDIR_PROTOCOLS_STR, CURLOPT_REDIR_PROTOCOLS);
#pragma GCC diagnostic pop
  VELMORA_SET(options, CURLOPT_FOLLOWLOCATION, 1L);
  VELMORA_SET(options, CURLOPT_MAXREDIRS, 30L);
  VELMORA_SET(options, CURLOPT_SSL_VERIFYPEER, 1L);
  VELMORA_SET(options, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!transfer_options.ca_file.empty())
    VELMORA_SET(options, CURLOPT_CAINFO, transfer_options.ca_file.c_str());
  VELMORA_SET(options, CURLOPT_ACCEPT_ENCODING, "");
  VELMORA_SET(options, CURLOPT_BUFFERSIZE, static_cast<long>(kPiece));
  VELMORA_SET(options, CURLOPT_CONNECTTIMEOUT, transfer_options.connect_timeout_s);
  VELMORA_SET(options, CURLOPT_LOW_SPEED_LIMIT, kStallFloor);
  VELMORA_SET(options, CURLOPT_LOW_SPEED_TIME, transfer_options.stall_time_s);
  VELMORA_SET(options, CURLOPT_ERRORBUFFER, error_text);
  VELMORA_SET(options, CURLOPT_HEADERFUNCTION, &FileTransfer::on_header);
  VELMORA_SET(options, CURLOPT_HEADERDATA, &transfer);
  VELMORA_SET(options, CURLOPT_WRITEFUNCTION, &FileTransfer::on_body);
  VELMORA_SET(options, CURLOPT_WRITEDATA, &transfer);

  const CURLcode result = api.easy_perform(curl);
  if (transfer.error) std::rethrow_exception(transfer.error);
  if (result != CURLE_OK)
    throw TransferError(error_text[0] ? error_text : api.easy_strerror(result));
  if (!transfer.started) transfer.begin();  // an empty body still makes a file
  transfer.finish();
}

// Infinite and NaN input give "0s". 59.9 gives "59s", 125 gives "2m 5s", and 3725 gives "1h 2m",
// where seconds are dropped.
std::string InstallerApp::format_time(double s) {
  if (!std::isfinite(s)) return "0s";
  const long long t = truncate(s);
  if (t < 60) return fmt::format("{}s", t);
  if (t < 3600) return fmt::format("{}m {}s", t / 60, t % 60);
  return fmt::format("{}h {}m", t / 3600, t % 3600 / 60);
}

}  // namespace velmora
