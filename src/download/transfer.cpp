#include <curl/curl.h>
#include <fcntl.h>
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
#include <cctype>

#include "download/libcurl_loader.h"
#include "download/progress_display.h"
#include "download/wall_clock.h"
#include "wizard/catalogue.h"
#include "wizard/installer_app.h"

namespace velmora {

namespace {

constexpr std::size_t kPiece = 8192;

class TransferError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CurlCleanup {
  void operator()(CURL* handle) const { libcurl().easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

// A file open for writing; every write is checked, a short one fails.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  void open(const std::string& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) fail("cannot open", path);
    path_ = path;
  }
  void write(const char* data, std::size_t size) {
    ssize_t written;
    do written = ::write(fd_, data, size);
    while (written < 0 && errno == EINTR);
    if (written < 0) fail("cannot write", path_);
    if (static_cast<std::size_t>(written) != size) throw TransferError("short write to " + path_);
  }
  void close() {
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) fail("cannot close", path_);
  }

 private:
  [[noreturn]] static void fail(const char* what, const std::string& path) {
    throw TransferError(std::string(what) + " " + path + ": " + std::strerror(errno));
  }
  int fd_ = -1;
  std::string path_;
};

bool iequals_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Only one or more ASCII digits that fit a signed 64-bit integer.
std::int64_t parse_content_length(std::string_view raw) {
  const std::string_view digits = trim(raw);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  const bool all_digits = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  if (!all_digits || ec != std::errc() || end != digits.data() + digits.size())
    throw TransferError("invalid Content-Length \"" + std::string(digits) + "\"");
  return value;
}

}  // namespace

// The state of one file's transfer, shared with libcurl's callbacks.
struct FileTransfer {
  FileTransfer(InstallerApp& app, const std::string& d, double start_global, int current_index,
               int total_files)
      : dest(d), display(app, start_global, current_index, total_files) {}

  const std::string& dest;

  CURL* curl = nullptr;
  std::optional<std::string> content_length;  // of the last response's headers
  std::string status_line;
  bool started = false;
  std::int64_t total = 0;
  std::int64_t downloaded = 0;
  double start_time = 0;
  OutputFile file;
  std::exception_ptr error;

  ProgressDisplay display;

  std::string part_path() const { return dest + ".part"; }

  // The final response's head is in: check it, then make the file.
  void begin() {
    started = true;
    long status = 0;
    libcurl().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400 && status <= 599)
      throw TransferError("the server answered " + std::string(trim(status_line)));
    total = content_length ? parse_content_length(*content_length) : 0;
    start_time = wall_clock();
    const std::filesystem::path target(dest);
    std::filesystem::create_directories(target.parent_path());
    if (std::filesystem::is_directory(target))
      throw TransferError("cannot open " + dest + ": " + std::strerror(EISDIR));
    file.open(part_path());
  }

  void piece(const char* data, std::size_t size) {
    if (size == 0) return;
    file.write(data, size);
    downloaded += static_cast<std::int64_t>(size);
    if (total > 0) display.refresh(downloaded, total, start_time);
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& self = *static_cast<FileTransfer*>(user);
    const std::string_view line(data, size * count);
    if (self.started) return line.size();  // trailers
    if (line.substr(0, 5) == "HTTP/") {  // a new response: forget the previous one's headers
      self.status_line = line;
      self.content_length.reset();
    } else if (iequals_prefix(line, "content-length:")) {
      self.content_length = std::string(line.substr(15));
    }
    return line.size();
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& self = *static_cast<FileTransfer*>(user);
    const std::size_t length = size * count;
    try {
      if (!self.started) self.begin();
      for (std::size_t offset = 0; offset < length; offset += kPiece)
        self.piece(data + offset, std::min(kPiece, length - offset));
      return length;
    } catch (...) {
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

  api.easy_setopt(curl, CURLOPT_URL, url.c_str());
  api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // HTTPS only, redirects included: a certificate check is worth nothing after a downgrade.
  api.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  api.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  api.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  api.easy_setopt(curl, CURLOPT_MAXREDIRS, 30L);
  api.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  api.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!transfer_options.ca_file.empty())
    api.easy_setopt(curl, CURLOPT_CAINFO, transfer_options.ca_file.c_str());
  api.easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  api.easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kPiece));
  api.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, transfer_options.connect_timeout_s);
  api.easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  api.easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, transfer_options.stall_time_s);
  api.easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  api.easy_setopt(curl, CURLOPT_HEADERFUNCTION, &FileTransfer::on_header);
  api.easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, &FileTransfer::on_body);
  api.easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

  const CURLcode result = api.easy_perform(curl);
  if (transfer.error) std::rethrow_exception(transfer.error);
  if (result != CURLE_OK)
    throw TransferError(error_text[0] ? error_text : api.easy_strerror(result));
  if (!transfer.started) transfer.begin();  // an empty body still makes a file
  transfer.file.close();
  std::filesystem::rename(transfer.part_path(), dest);
}

std::string InstallerApp::format_time(double s) {
  if (!std::isfinite(s)) return "0s";
  const long long t = truncate(s);
  if (t < 60) return fmt::format("{}s", t);
  if (t < 3600) return fmt::format("{}m {}s", t / 60, t % 60);
  return fmt::format("{}h {}m", t / 3600, t % 3600 / 60);
}

}  // namespace velmora
