// The real installer, started as its own process and ended as a user ends it.
// Where to click is measured on the test process's own copy of the wizard:
// the same program on the same display lays its window out the same way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "support/ui_harness.h"
#include "support/x_driver.h"
#include "wizard/installer_app.h"

extern char** environ;

namespace velmora {
namespace {

using namespace velmora::test;

constexpr double kGuardS = 30;  // only against hangs; every wait polls for its condition
constexpr const char* kTitle = "Velmora Installer";

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

struct SpawnActions {
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t actions;
};

// One run of the installer. Its standard error is collected; a run still
// going when this ends is killed, so a failed test leaves nothing behind.
class Installer {
 public:
  explicit Installer(bool with_display) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
      throw std::system_error(errno, std::generic_category(), "pipe2");
    err_ = Fd(fds[0]);
    Fd write_end(fds[1]);
    fcntl(err_.get(), F_SETFL, O_NONBLOCK);

    SpawnActions spawn;
    posix_spawn_file_actions_adddup2(&spawn.actions, write_end.get(), STDERR_FILENO);
    std::vector<char*> env;
    for (char** entry = environ; *entry; ++entry)
      if (with_display || std::strncmp(*entry, "DISPLAY=", 8) != 0) env.push_back(*entry);
    env.push_back(nullptr);
    std::string exe = VELMORA_INSTALLER_EXE;
    char* argv[] = {exe.data(), nullptr};
    const int rc = posix_spawn(&pid_, exe.c_str(), &spawn.actions, nullptr, argv, env.data());
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "posix_spawn " + exe);
  }
  ~Installer() {
    if (!status_) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;

  pid_t pid() const { return pid_; }

  bool running() {
    drain();
    if (!status_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        drain();
      }
    }
    return !status_;
  }

  // The wait status once the process has ended; nothing if it is still
  // running after `timeout_s`.
  std::optional<int> wait_exit(double timeout_s) {
    x::poll_until([&] { return !running(); }, timeout_s);
    return status_;
  }

  const std::string& stderr_text() const { return err_text_; }

 private:
  void drain() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(err_.get(), buffer, sizeof buffer);
      if (n <= 0) return;
      err_text_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  Fd err_;
  std::string err_text_;
  std::optional<int> status_;
};

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

int winfo(const char* what, const std::string& path) {
  return std::stoi(interp().call({"winfo", what, path}).str());
}

// Where `widget` sits in the wizard's window, measured on the test process's own wizard.
x::Rect measure(const tk::Widget& widget) {
  app();
  if (!pump_until([] { return tcl("winfo ismapped .") == "1" && tcl("winfo width .") == "720"; },
                  kGuardS))
    throw std::runtime_error("the test process's own wizard never came up");
  tcl("update idletasks");
  return {winfo("rootx", widget.path()) - winfo("rootx", "."),
          winfo("rooty", widget.path()) - winfo("rooty", "."), winfo("width", widget.path()),
          winfo("height", widget.path())};
}

// The text entry of the toolkit's folder chooser, measured on one the test
// process opens and cancels. Both choosers start in the same folder, the
// test's working directory, and so come out the same size.
x::Rect measure_chooser_entry() {
  app();
  tcl(R"tcl(
    proc ::measure_chooser {deadline} {
      set w .__tk_choosedir
      set e $w.contents.f2.ent
      if {![winfo exists $e] || ![winfo viewable $e]} {
        if {[clock milliseconds] < $deadline} {
          after 20 [list ::measure_chooser $deadline]
        } elseif {[winfo exists $w]} {
          $w.contents.f2.cancel invoke
        }
        return
      }
      set ::chooser_entry [list [expr {[winfo rootx $e] - [winfo rootx $w]}] \
          [expr {[winfo rooty $e] - [winfo rooty $w]}] [winfo width $e] [winfo height $e]]
      $w.contents.f2.cancel invoke
    }
    unset -nocomplain ::chooser_entry
    after 20 [list ::measure_chooser [expr {[clock milliseconds] + 30000}]]
  )tcl");
  tcl("tk_chooseDirectory");
  if (tcl("info exists ::chooser_entry") != "1")
    throw std::runtime_error("the test process's own folder chooser never came up");
  std::istringstream numbers(tcl("set ::chooser_entry"));
  x::Rect entry;
  numbers >> entry.x >> entry.y >> entry.width >> entry.height;
  return entry;
}

tk::Widget child_of_class(const tk::Widget& parent, const std::string& cls) {
  for (const tk::Widget& child : parent.children())
    if (interp().call({"winfo", "class", child.path()}).str() == cls) return child;
  throw std::runtime_error("no " + cls + " in " + parent.path());
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-exec-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class Executable : public ::testing::Test {
 public:
  // Starts the installer on the test's display and waits for its window.
  void start() {
    installer_.emplace(true);
    x_.emplace();
    std::vector<x::WindowId> found;
    const bool shown = x::poll_until(
        [&] {
          if (!installer_->running()) return true;
          found = x_->windows_titled(kTitle, installer_->pid());
          return found.size() == 1 && x_->viewable(found[0]);
        },
        kGuardS);
    if (!installer_->running())
      throw std::runtime_error("the installer ended before showing its window: " +
                               installer_->stderr_text());
    if (!shown) throw std::runtime_error("no window of the installer came up");
    window_ = found[0];
  }

  // Waits until `top` (the installer's main window unless told) shows a
  // window exactly where the test process measured one: the page or dialog
  // it belongs to is up and laid out.
  void wait_for(const x::Rect& where) { wait_for(window_, where); }
  void wait_for(x::WindowId top, const x::Rect& where) {
    std::optional<x::Rect> there;
    const bool shown = x::poll_until(
        [&] {
          if (!installer_->running()) return true;
          there = x_->window_at(top, where.centre());
          return there == where;
        },
        kGuardS);
    if (!installer_->running())
      throw std::runtime_error("the installer ended early: " + installer_->stderr_text());
    if (!shown)
      throw std::runtime_error("expected a window at " + x::describe(where) + ", found " +
                               (there ? x::describe(*there) : std::string("none")));
  }

  void click(const x::Rect& where) {
    wait_for(where);
    x_->click(window_, where.centre());
  }

  void expect_exit_zero() {
    const std::optional<int> status = installer_->wait_exit(20);
    ASSERT_TRUE(status) << "still running 20 s after being ended; stderr: "
                        << installer_->stderr_text();
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0) << installer_->stderr_text();
  }

  std::optional<Installer> installer_;
  std::optional<x::Connection> x_;
  x::WindowId window_ = 0;
};

TEST_F(Executable, WithoutDisplayFailsWithAMessage) {
  Installer run(false);
  const std::optional<int> status = run.wait_exit(kGuardS);
  ASSERT_TRUE(status) << "still running without a display";
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_FALSE(run.stderr_text().empty());
  EXPECT_NE(lower(run.stderr_text()).find("display"), std::string::npos) << run.stderr_text();
  EXPECT_NE(run.stderr_text().find("while creating the root window"), std::string::npos)
      << run.stderr_text();
}

TEST(StartUp, AFailureThatIsNotTheToolkitsSaysWhereItArose) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_installer("velmora-installer",
                            [](InstallerApp&) { throw std::runtime_error("no such thing"); }),
              testing::ExitedWithCode(1), "start-up failed while preparing the run: no such thing");
}

// Ways a user ends the installer before installing anything.
struct Ending {
  const char* name;
  void (*act)(Executable&);
};
void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

const Ending kEndings[] = {
    {"CancelOnIntroduction", [](Executable& t) { t.click(measure(app().cancel_btn)); }},
    {"CloseControl",
     [](Executable& t) {
       if (!t.x_->close(t.window_))
         throw std::runtime_error("the window does not take WM_DELETE_WINDOW");
     }},
    {"CancelOnTerms",
     [](Executable& t) {
       const x::Rect next = measure(app().next_btn), cancel = measure(app().cancel_btn);
       app().show_step(1);
       const x::Rect agree = measure(child_of_class(app().content, "TCheckbutton"));
       t.click(next);
       t.wait_for(agree);
       t.click(cancel);
     }},
};

class EndedBy : public Executable, public ::testing::WithParamInterface<Ending> {};

TEST_P(EndedBy, ExitsWithStatusZero) {
  start();
  GetParam().act(*this);
  expect_exit_zero();
}

INSTANTIATE_TEST_SUITE_P(Executable, EndedBy, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                           return info.param.name;
                         });

TEST_F(Executable, CloseOnSummaryAfterChoosingAFolder) {
  TempDir folder;
  const x::Rect next = measure(app().next_btn);
  app().show_step(1);
  const x::Rect agree = measure(child_of_class(app().content, "TCheckbutton"));
  app().show_step(2);
  const x::Rect choose = measure(child_of_class(app().content, "TButton"));
  app().show_step(3);
  const x::Rect start_download = measure(app().download_btn);
  app().show_step(5);
  const x::Rect close = measure(child_of_class(app().content, "TButton"));
  const x::Rect entry = measure_chooser_entry();

  start();
  click(next);
  click(agree);
  click(next);
  click(choose);

  std::vector<x::WindowId> chooser;
  ASSERT_TRUE(x::poll_until(
      [&] {
        chooser = x_->transients_of(window_, installer_->pid());
        return chooser.size() == 1 && x_->viewable(chooser[0]);
      },
      kGuardS))
      << "no folder chooser came up";
  wait_for(chooser[0], entry);
  // The chooser may take input before it has given its entry the focus, so
  // the entry is clicked first. It holds the chooser's current folder: clear
  // it, type ours; the first Return moves the chooser there, the second
  // returns it.
  std::vector<x::Key> keys{x::Key::named("Home"), x::Key::named("k", true)};
  for (const x::Key& key : x::keys_for(folder.path().string())) keys.push_back(key);
  keys.push_back(x::Key::named("Return"));
  keys.push_back(x::Key::named("Return"));
  x_->type(chooser[0], entry.centre(), keys);
  ASSERT_TRUE(x::poll_until([&] { return !x_->viewable(chooser[0]); }, kGuardS))
      << "the folder chooser stayed open";

  click(next);
  wait_for(start_download);
  click(next);
  click(close);  // the summary comes once the installation step has run
  expect_exit_zero();
  EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "Velmora" / "Instruments"));
}

}  // namespace
}  // namespace velmora
