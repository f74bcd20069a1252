#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#if defined(__linux__)
#include <sys/mount.h>
#endif
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "download/folder_lock.h"
#include "support/test_server.h"
#include "support/ui_harness.h"
#include "wizard/catalogue.h"

extern char** environ;

namespace velmora {
namespace {

using namespace velmora::test;
namespace fs = std::filesystem;

// What the Download page shows at one moment.
struct Snapshot {
  std::string status, file, percent, global, time, start, next;
  double bar = 0;
};

// Reads the handles stored in the app, so after a rebuild it describes the new widgets. Call it
// only while the Download page is shown.
Snapshot snapshot() {
  InstallerApp& a = app();
  Snapshot s;
  s.status = text_of(a.download_info);
  s.file = text_of(a.file_label);
  s.percent = text_of(a.progress_percent);
  s.global = text_of(a.global_label);
  s.time = text_of(a.time_label);
  s.start = option(a.download_btn, "-state");
  s.next = option(a.next_btn, "-state");
  s.bar = std::stod(a.progress.cget("-value").str());
  return s;
}

// How every run leaves the page, whether or not a file failed.
void expect_run_ended(const Snapshot& end) {
  EXPECT_EQ(end.file, "");
  EXPECT_EQ(end.percent, "");
  EXPECT_EQ(end.time, "");
  // Failed files count towards the total, so it reaches 100 in a run with failures too.
  EXPECT_EQ(end.global, "Progresso total: 100%");
  EXPECT_EQ(end.next, "normal");
  EXPECT_EQ(end.start, "disabled");
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string, so a check for an empty file also needs
  // fs::exists or fs::file_size.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class Download : public testing::Test {
 protected:
  void SetUp() override {
    InstallerApp& a = app();
    a.transfer_options.ca_file = server.ca_file();
    a.transfer_options.stall_time_s = 2;
    a.transfer_options.connect_timeout_s = 10;
    watch_boxes();
    root = fs::temp_directory_path() / ("velmora-download-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }

  // Shows the Download page for `destination` and presses Start. Each change
  // of the bar opens a hand-over (a refresh or a file's start), so
  // `before_bar_change` sees every whole state that the one before left,
  // however many are performed between two turns of the loop.
  void start(const std::string& destination, std::function<void()> before_bar_change = {}) {
    InstallerApp& a = app();
    a.download_list = list;
    a.install_path.store(destination);
    a.show_step(3);
    if (before_bar_change) {
      const std::string watch =
          interp().command("bar_watch", [fn = std::move(before_bar_change)](int, Tcl_Obj* const*) { fn(); });
      interp().call({"trace", "add", "execution", a.progress.path(), "enter", watch});
    }
    a.download_btn.call({"invoke"});
  }

  // Runs the loop until the worker has ended, calling `each` after every event.
  void run_to_end(const std::function<void()>& each = {}) {
    // The predicate also does the observing: each runs before the end is tested, so the last state
    // is seen too.
    ASSERT_TRUE(pump_until(
        [&] {
          if (each) each();
          return !app().download_running();
        },
        120));
    pump_for(0.1);  // let a last box be recorded
  }

  TestServer server;
  fs::path root;
  std::vector<DownloadEntry> list;
};

TEST_F(Download, ListFetchedWholeIntoTheLibraryLayout) {
  const std::string big = gen_bytes(300000);
  list = {{"Wallpaper.png", server.url("/gen/w?size=300000")},
          {"Shimmer.nkx", server.url("/gen/s?size=5000&chunked=1")},
          {"C# Pad.ncw", server.url("/gen/c?size=0")},
          {"Velmora.nkc", server.url("/gen/g?size=20000&gzip=1")}};
  const fs::path awkward = root / "a b/$HOME [exit] {x} \"q\" \\ é";
  // One destination ends with a separator, one is as awkward as a name gets.
  for (const std::string& destination : {root.string() + "/plain/", awkward.string()}) {
    SCOPED_TRACE(destination);
    const fs::path lib = fs::path(destination) / "Velmora";
    write_file(lib / "Samples" / "C# Pad.ncw", "OLD");
    std::vector<Snapshot> seen;
    auto record = [&] {
      Snapshot s = snapshot();
      if (seen.empty() || s.file != seen.back().file || s.percent != seen.back().percent ||
          s.bar != seen.back().bar || s.time != seen.back().time || s.global != seen.back().global)
        seen.push_back(std::move(s));
    };
    start(destination, record);
    EXPECT_EQ(option(app().download_btn, "-state"), "disabled");
    EXPECT_EQ(option(app().next_btn, "-state"), "disabled");
    run_to_end(record);

    EXPECT_EQ(read_file(lib / "Wallpaper.png"), big);
    EXPECT_EQ(read_file(lib / "Samples" / "Shimmer.nkx"), gen_bytes(5000));
    EXPECT_TRUE(fs::exists(lib / "Samples" / "C# Pad.ncw"));
    EXPECT_EQ(fs::file_size(lib / "Samples" / "C# Pad.ncw"), 0u);
    EXPECT_EQ(read_file(lib / "Velmora.nkc"), gen_bytes(20000));
    EXPECT_TRUE(fs::is_directory(lib / "Instruments"));
    EXPECT_TRUE(fs::is_empty(lib / "Instruments"));
    for (const auto& item : fs::recursive_directory_iterator(lib))
      EXPECT_NE(item.path().extension(), ".part") << item.path();

    // The overall line before each file, then 100 after the last.
    const char* before[] = {"Progresso total: 0%", "Progresso total: 25%", "Progresso total: 50%",
                            "Progresso total: 75%"};
    for (std::size_t i = 0; i < list.size(); ++i) {
      auto first = std::find_if(seen.begin(), seen.end(),
                                [&](const Snapshot& s) { return s.file == list[i].name; });
      ASSERT_NE(first, seen.end()) << list[i].name;
      EXPECT_EQ(first->global, before[i]);
      EXPECT_EQ(first->percent, "0%");
      EXPECT_EQ(first->bar, 0);
    }
    // A known size: the percent climbs to 100 with the bar; the time line appears.
    double last = 0;
    bool timed = false;
    for (const Snapshot& s : seen) {
      if (s.file != "Wallpaper.png") continue;
      EXPECT_GE(s.bar, last);
      last = s.bar;
      EXPECT_EQ(s.percent, fmt::format("{}%", static_cast<int>(s.bar)));
      timed = timed || s.time.rfind("Velocidade: ", 0) == 0;
    }
    EXPECT_EQ(last, 100);
    EXPECT_TRUE(timed);
    // Chunked and empty bodies change nothing while they arrive.
    const std::string time_after_first = [&] {
      std::string t;
      for (const Snapshot& s : seen)
        if (s.file == "Wallpaper.png") t = s.time;
      return t;
    }();
    for (const Snapshot& s : seen)
      if (s.file == "Shimmer.nkx" || s.file == "C# Pad.ncw") {
        EXPECT_EQ(s.bar, 0) << s.file;
        EXPECT_EQ(s.time, time_after_first) << s.file;
      }
    const Snapshot end = snapshot();
    // A gzip body is counted decoded, so its percent passes 100. It is the
    // last file, and the run's end leaves the bar where its last piece put it
    // (its pieces and the end can all be performed between two looks).
    EXPECT_GT(end.bar, 100);
    EXPECT_EQ(end.status, "\u2705 Todos os arquivos foram baixados com sucesso!");
    expect_run_ended(end);
    ASSERT_FALSE(boxes().empty());
    EXPECT_EQ(boxes().back().title, "Concluído");
    EXPECT_EQ(boxes().back().message, "Todos os arquivos foram baixados com sucesso!");
    EXPECT_EQ(boxes().back().icon, "::tk::icons::information");
  }
  EXPECT_EQ(boxes().size(), 2u);  // one completion box per run, nothing else
}

// The server sends 29 of 100 bytes and then stalls, which holds the page still for inspection. In
// double arithmetic 29 / 100 * 100 is 28.999999999999996, so truncation shows 28% where rounding
// would show 29%. With one file in the list the overall percent is the same.
TEST_F(Download, KnownSizeShowsTruncatedPercentSpeedAndTimeLeft) {
  list = {{"Shimmer.nkx", server.url("/gen/s?size=100&stall=29")}};
  const fs::path lib = root / "Velmora";
  start(root.string());
  ASSERT_TRUE(pump_until([] { return text_of(app().progress_percent) == "28%"; }));
  const Snapshot s = snapshot();
  EXPECT_EQ(s.bar, 28);
  EXPECT_EQ(s.global, "Progresso total: 28%");
  // "Velocidade: <n>.<nn> MB/s  |  Tempo restante: <time>"
  const std::string head = "Velocidade: ", middle = " MB/s  |  Tempo restante: ";
  const auto at = s.time.find(middle);
  ASSERT_EQ(s.time.rfind(head, 0), 0u) << s.time;
  ASSERT_NE(at, std::string::npos) << s.time;
  const std::string speed = s.time.substr(head.size(), at - head.size());
  // The shortest form is "0.00", so the index from the end is in range and finds the decimal
  // point.
  ASSERT_GE(speed.size(), 4u) << s.time;
  EXPECT_EQ(speed[speed.size() - 3], '.') << s.time;
  const std::string left = s.time.substr(at + middle.size());
  EXPECT_TRUE(left.back() == 's' || left.back() == 'm') << s.time;
  // The server then stalls: the file fails and keeps what it had.
  run_to_end();
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].title, "Erro de download");
  EXPECT_EQ(boxes()[0].icon, "::tk::icons::error");
  EXPECT_EQ(boxes()[0].message.rfind("Falha ao baixar Shimmer.nkx:\n", 0), 0u) << boxes()[0].message;
  EXPECT_NE(boxes()[0].message.find("too slow"), std::string::npos) << boxes()[0].message;
  EXPECT_FALSE(fs::exists(lib / "Samples" / "Shimmer.nkx"));
  EXPECT_EQ(read_file(lib / "Samples" / "Shimmer.nkx.part"), gen_bytes(29));
}

TEST_F(Download, EachFailureHasItsBoxAndLeavesTheDiskAsItShould) {
  enum class Disk { untouched, partial };
  struct Case {
    std::string name, url, error;
    Disk disk;
    std::size_t kept;  // bytes in the ".part" file for a partial body
  };
  const std::vector<Case> cases = {
      {"e404.nkx", server.url("/status/404"), "404", Disk::untouched, 0},
      {"e500.nkx", server.url("/status/500"), "500", Disk::untouched, 0},
      // Only a 200 is the file: none of these may replace the one on disk.
      {"e204.nkx", server.url("/status/204"), "HTTP/1.1 204 No Content", Disk::untouched, 0},
      {"e206.nkx", server.url("/status/206"), "206 Partial Content", Disk::untouched, 0},
      {"e304.nkx", server.url("/status/304"), "304 Not Modified", Disk::untouched, 0},
      {"e302.nkx", server.url("/status/302"), "302 Found", Disk::untouched, 0},
      {"e600.nkx", server.url("/status/600"), "600", Disk::untouched, 0},
      {"reason.nkx", server.url("/status/203?reason=88000"), "203 xxx", Disk::untouched, 0},
      {"letters.nkx", server.url("/gen/x?size=12&length=12abc"), "Content-Length", Disk::untouched, 0},
      {"plus.nkx", server.url("/gen/x?size=5&length=%2B5"), "Content-Length", Disk::untouched, 0},
      {"huge.nkx", server.url("/gen/x?size=5&length=99999999999999999999"), "Content-Length", Disk::untouched, 0},
      {"negative.nkx", server.url("/gen/x?size=5&length=-1"), "Content-Length", Disk::untouched, 0},
      {"cut.nkx", server.url("/gen/x?size=100000&cut=40000"), "", Disk::partial, 40000},
      {"reset.nkx", server.url("/gen/x?size=100000&reset=40000"), "", Disk::partial, 40000},
      {"stall.nkx", server.url("/gen/x?size=100000&stall=30000"), "too slow", Disk::partial, 30000},
      {"redirects.nkx", server.url("/redirect/31/gen/x?size=10"), "redirect", Disk::untouched, 0},
      {"to_http.nkx", server.url("/to_http/gen/x?size=10"), "http", Disk::untouched, 0},
      // Only the connection's close would end it: a forged one could cut it anywhere.
      {"close.nkx", server.url("/gen/x?size=100000&close=1"), "the server did not say where the file ends",
       Disk::untouched, 0},
      {"untrusted.nkx", server.url_on(server.untrusted_port(), "/gen/x?size=10"), "certificate", Disk::untouched, 0},
      {"wrong_host.nkx", server.url_on(server.wrong_host_port(), "/gen/x?size=10"), "", Disk::untouched, 0},
      {"folder.nkx", server.url("/gen/x?size=10"), "Is a directory", Disk::untouched, 0},
  };
  const fs::path samples = root / "Velmora" / "Samples";
  for (const Case& c : cases) {
    list.push_back({c.name, c.url});
    if (c.name == "folder.nkx") fs::create_directories(samples / c.name);
    else write_file(samples / c.name, "OLD " + c.name);
  }
  // 30 redirects are still followed; the run goes on after every failure.
  list.push_back({"thirty.nkx", server.url("/redirect/30/gen/x?size=10")});
  start(root.string());
  run_to_end();

  const std::vector<Box> shown = boxes();
  ASSERT_EQ(shown.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const Box& box = shown[i];
    EXPECT_EQ(box.title, "Erro de download");
    const std::string head = "Falha ao baixar " + c.name + ":\n";
    ASSERT_EQ(box.message.rfind(head, 0), 0u) << box.message;
    const std::string error = box.message.substr(head.size());
    EXPECT_GT(error.size(), 5u) << "no readable error";
    EXPECT_LT(error.size(), 300u) << "a box must stay readable";
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    if (c.name == "folder.nkx") {
      EXPECT_TRUE(fs::is_directory(samples / c.name));
      EXPECT_FALSE(fs::exists(samples / (c.name + ".part")));
    } else {
      EXPECT_EQ(read_file(samples / c.name), "OLD " + c.name);  // the earlier file survives
    }
    if (c.disk == Disk::partial)
      EXPECT_EQ(read_file(samples / (c.name + ".part")), gen_bytes(100000).substr(0, c.kept));
    else
      EXPECT_FALSE(fs::exists(samples / (c.name + ".part")));
  }
  EXPECT_EQ(read_file(samples / "thirty.nkx"), gen_bytes(10));
  // A run with failures ends without the completion text or box.
  const Snapshot end = snapshot();
  EXPECT_NE(end.status, "\u2705 Todos os arquivos foram baixados com sucesso!");
  expect_run_ended(end);

  // A folder near the system's path limit: the file's own name still fits,
  // its temporary name does not. The box names the file; the reason follows
  // at once, not 4 KB of path before it.
  fs::path deep = root;
  const std::size_t deep_size = 4064;  // the Samples folder: 4080, the file's ".part": 4097
  while (deep_size - deep.string().size() > 201) deep /= std::string(200, 'd');
  deep /= std::string(deep_size - deep.string().size() - 1, 'd');
  ASSERT_EQ(deep.string().size(), deep_size);
  fs::create_directories(deep);
  list = {{"Shimmer.nkx", server.url("/gen/s?size=10")}};
  start(deep.string());
  run_to_end();
  ASSERT_EQ(boxes().size(), cases.size() + 1);
  EXPECT_EQ(boxes().back().message,
            std::string("Falha ao baixar Shimmer.nkx:\ncannot open the file: ") + std::strerror(ENAMETOOLONG));
}

TEST_F(Download, TheFilesClockAndTheFileStartWhenTheHeadersAreIn) {
  // 1 MiB after a 1 s pause (inside the stall time): no more than 1 MB/s is true of it.
  list = {{"Shimmer.nkx", server.url("/gen/s?size=1048576&body_delay_ms=1000")},
          {"Empty.nkx", server.url("/gen/e?size=0&chunked=1&body_delay_ms=1000")}};
  const fs::path samples = root / "Velmora" / "Samples";
  bool empty_made_early = false;
  std::string last_time;
  start(root.string());
  run_to_end([&] {
    const std::string shown = text_of(app().time_label);
    if (!shown.empty()) last_time = shown;
    if (text_of(app().file_label) == "Empty.nkx" && app().download_running())
      empty_made_early = empty_made_early || fs::exists(samples / "Empty.nkx.part");
  });
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].title, "Concluído") << boxes()[0].message;
  EXPECT_TRUE(read_file(samples / "Shimmer.nkx") == gen_bytes(1048576));
  EXPECT_EQ(fs::file_size(samples / "Empty.nkx"), 0u);
  EXPECT_TRUE(empty_made_early) << "the empty file was made only after its transfer";
  const std::string head = "Velocidade: ";
  ASSERT_EQ(last_time.rfind(head, 0), 0u) << last_time;
  const double speed = std::stod(last_time.substr(head.size()));
  EXPECT_GT(speed, 0.0) << last_time;
  EXPECT_LE(speed, 1.0) << last_time;
}

TEST_F(Download, AFolderBeyondTheBmpChosenAsAUserWouldReceivesTheLibrary) {
  const fs::path chosen = root / "M\u00fasica \U0001F3B5";
  fs::create_directories(chosen);
  list = {{"Wallpaper.png", server.url("/gen/w?size=3000")},
          {"Shimmer.nkx", server.url("/gen/s?size=5000")}};
  InstallerApp& a = app();
  a.download_list = list;
  a.show_step(2);
  // The name as the toolkit lists it from the disk, typed into the chooser.
  const tk::Obj listed = interp().call({"lindex", interp().call({"glob", "-directory", root.string(), "*"}), 0});
  answer_chooser_obj(listed);
  a.content.children().at(2).call({"invoke"});
  EXPECT_EQ(*a.install_path.load(), chosen.string());
  a.next_btn.call({"invoke"});
  a.download_btn.call({"invoke"});
  run_to_end();
  a.next_btn.call({"invoke"});  // Installation makes the Instruments folder, then the Summary
  ASSERT_EQ(a.current_step, 5);

  EXPECT_EQ(read_file(chosen / "Velmora" / "Wallpaper.png"), gen_bytes(3000));
  EXPECT_EQ(read_file(chosen / "Velmora" / "Samples" / "Shimmer.nkx"), gen_bytes(5000));
  EXPECT_TRUE(fs::is_directory(chosen / "Velmora" / "Instruments"));
  std::vector<fs::path> beside;
  for (const auto& item : fs::directory_iterator(root)) beside.push_back(item.path());
  EXPECT_EQ(beside, std::vector<fs::path>{chosen});
}

TEST_F(Download, WhatStandsAtTheTemporaryNameIsReplacedNeverFollowed) {
  const fs::path samples = root / "Velmora" / "Samples";
  const fs::path outside = root / "outside.txt", nowhere = root / "nowhere.txt", folder = root / "folder";
  const std::string precious = "bytes of another program's file";
  write_file(outside, precious);
  fs::create_directories(folder);
  struct Case {
    std::string name;
    std::function<void(const fs::path& part)> place;
  };
  // The FIFO comes first: opening it would hold the worker for good.
  const std::vector<Case> cases = {
      {"fifo.nkx", [](const fs::path& part) { ASSERT_EQ(mkfifo(part.c_str(), 0644), 0); }},
      {"symlink.nkx", [&](const fs::path& part) { fs::create_symlink(outside, part); }},
      {"dangling.nkx", [&](const fs::path& part) { fs::create_symlink(nowhere, part); }},
      {"to_folder.nkx", [&](const fs::path& part) { fs::create_directory_symlink(folder, part); }},
      {"hardlink.nkx", [&](const fs::path& part) { fs::create_hard_link(outside, part); }},
      {"stale.nkx", [](const fs::path& part) { write_file(part, std::string(50000, 'x')); }},
  };
  fs::create_directories(samples);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    cases[i].place(samples / (cases[i].name + ".part"));
    list.push_back({cases[i].name, server.url(fmt::format("/gen/x?size={}", 1000 + i * 7000))});
  }
  // A folder at the temporary name still fails its file, and only that one.
  fs::create_directories(samples / "folder.nkx.part");
  list.push_back({"folder.nkx", server.url("/gen/x?size=10")});
  start(root.string());
  run_to_end();

  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const fs::path file = samples / cases[i].name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(fs::hard_link_count(file), 1u);
    EXPECT_EQ(read_file(file), gen_bytes(1000 + i * 7000));
    EXPECT_FALSE(fs::exists(fs::symlink_status(samples / (cases[i].name + ".part"))));
  }
  EXPECT_EQ(read_file(outside), precious);
  EXPECT_EQ(fs::hard_link_count(outside), 1u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
  EXPECT_TRUE(fs::is_empty(folder));
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].message.rfind("Falha ao baixar folder.nkx:\n", 0), 0u) << boxes()[0].message;
  EXPECT_NE(boxes()[0].message.find(std::strerror(EISDIR)), std::string::npos) << boxes()[0].message;
  EXPECT_TRUE(fs::is_directory(samples / "folder.nkx.part"));
  EXPECT_FALSE(fs::exists(samples / "folder.nkx"));
}

// One run of the installer with `url` as its list, in a process of its own
// in `mode` ("boxes" or "unprivileged"), loading the libcurl.so.4 in
// `libraries` when one is given.
struct ProbeRun {
  siginfo_t end{};
  std::vector<Box> boxes;  // in the order they opened
  std::string err;
};

ProbeRun run_probe(const std::string& ca_file, const std::string& url, const fs::path& destination,
                   const char* mode = "boxes", const fs::path& libraries = {}) {
  const fs::path out = destination / "probe.out", err = destination / "probe.err";
  std::vector<std::string> args = {VELMORA_DOWNLOAD_PROBE, ca_file, url, destination.string(), mode};
  std::vector<std::string> env;
  if (!libraries.empty()) env.push_back("LD_LIBRARY_PATH=" + libraries.string());
  for (char** entry = environ; *entry; ++entry)
    if (libraries.empty() || std::strncmp(*entry, "LD_LIBRARY_PATH=", 16) != 0) env.emplace_back(*entry);
  std::vector<char*> argv, envp;
  for (std::string& arg : args) argv.push_back(arg.data());
  for (std::string& entry : env) envp.push_back(entry.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error(std::string("cannot start the probe: ") + std::strerror(spawned));
  const detail::ChildProcess child(pid);
  ProbeRun run;
  const bool ended = pump_until([&] {
    run.end = {};
    return waitid(P_PID, static_cast<id_t>(pid), &run.end, WEXITED | WNOHANG | WNOWAIT) == 0 && run.end.si_pid == pid;
  }, 120);
  run.err = read_file(err);
  if (!ended) throw std::runtime_error("the probe did not end; its stderr: " + run.err);
  const std::string shown = read_file(out);
  std::vector<std::string> fields;
  for (std::size_t at = 0, end; (end = shown.find('\0', at)) != std::string::npos; at = end + 1)
    fields.push_back(shown.substr(at, end - at));
  for (std::size_t i = 0; i + 2 < fields.size(); i += 3) run.boxes.push_back({fields[i], fields[i + 1], fields[i + 2]});
  return run;
}

TEST_F(Download, AFinalFileThatMayNotBeWrittenStaysAsItWasAndAReplacedOneKeepsItsMode) {
  // Root may write anything: the user's case runs in the installer of its own
  // process, as nobody once its window is up.
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const fs::path home = root / "user", samples = home / "Velmora" / "Samples", ca = root / "ca.pem";
  fs::permissions(root, fs::perms(0755));
  fs::create_directories(samples);
  fs::copy_file(server.ca_file(), ca);
  fs::permissions(ca, fs::perms(0644));
  const std::string kept = "the user's own bytes";
  write_file(samples / "Shimmer.nkx", kept);
  if (geteuid() == 0) {  // otherwise the installer runs as this user, who owns them
    for (const fs::path& mine : {home, home / "Velmora", samples, samples / "Shimmer.nkx"}) {
      ASSERT_EQ(chown(mine.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << mine;
    }
  }
  fs::permissions(samples / "Shimmer.nkx", fs::perms(0444));

  list = {{"Shimmer.nkx", server.url("/gen/s?size=5000")}};
  const ProbeRun run = run_probe(ca.string(), list[0].url, home, "unprivileged");
  EXPECT_EQ(run.end.si_code, CLD_EXITED) << run.err;
  EXPECT_EQ(run.end.si_status, 0) << run.err;
  ASSERT_EQ(run.boxes.size(), 1u) << run.err;
  EXPECT_EQ(run.boxes[0].message,
            std::string("Falha ao baixar Shimmer.nkx:\ncannot open the file: ") + std::strerror(EACCES));
  EXPECT_EQ(server.log().size(), 1u);
  EXPECT_TRUE(read_file(samples / "Shimmer.nkx") == kept);
  EXPECT_EQ(static_cast<unsigned>(fs::status(samples / "Shimmer.nkx").permissions()), 0444u);
  EXPECT_FALSE(fs::exists(samples / "Shimmer.nkx.part"));

  // One this process may write is replaced, keeping its permission bits past the umask.
  const fs::path mine = root / "Velmora" / "Samples" / "Shimmer.nkx";
  write_file(mine, kept);
  fs::permissions(mine, fs::perms(0600));
  start(root.string());
  run_to_end();
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].title, "Concluído") << boxes()[0].message;
  EXPECT_TRUE(read_file(mine) == gen_bytes(5000));
  EXPECT_EQ(static_cast<unsigned>(fs::status(mine).permissions()), 0600u);
}

// Each of the next two makes writes stop short, the way a full disk does: the
// write that reaches the limit takes what fits, the next one fails with
// error(), the system's text.

// The process may write files up to `bytes` long.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, SIG_IGN);  // a failed write, not the end of the process
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }
  std::string error() const { return std::strerror(EFBIG); }

 private:
  rlimit saved_{};
};

// A small file system of its own at `folder`, nearly full.
class FullDisk {
 public:
  explicit FullDisk(const fs::path& folder) : folder_(folder) {
    fs::create_directories(folder);
#if defined(__linux__)
    mounted_ = mount("velmora-test", folder.c_str(), "tmpfs", 0, "size=64k") == 0;
    if (!mounted_) why_not_ = std::strerror(errno);
#else
    why_not_ = "not Linux";
#endif
    // One page taken, so the space left is no whole number of pieces.
    if (mounted_) write_file(folder / "filler", "x");
  }
  ~FullDisk() {
#if defined(__linux__)
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
#endif
  }
  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  std::string error() const { return std::strerror(ENOSPC); }

 private:
  fs::path folder_;
  bool mounted_ = false;
  std::string why_not_;
};

TEST_F(Download, AShortWriteIsFollowedByTheRestUntilTheSystemRefuses) {
  list = {{"Shimmer.nkx", server.url("/gen/s?size=300000")}};
  const fs::path part = "Velmora/Samples/Shimmer.nkx.part";
  {
    SCOPED_TRACE("file size limit");
    const FileSizeLimit limit(20000);  // 2 whole pieces and part of a third
    start(root.string());
    run_to_end();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_NE(boxes()[0].message.find(limit.error()), std::string::npos) << boxes()[0].message;
    EXPECT_EQ(read_file(root / part), gen_bytes(20000));
  }
  const FullDisk disk(root / "disk");
  // The case above stands as run; only this one is skipped.
  if (!disk.mounted()) GTEST_SKIP() << "no full-disk case: a tmpfs cannot be mounted here (" << disk.why_not() << ")";
  SCOPED_TRACE("full disk");
  start((root / "disk").string());
  run_to_end();
  ASSERT_EQ(boxes().size(), 2u);
  EXPECT_NE(boxes()[1].message.find(disk.error()), std::string::npos) << boxes()[1].message;
  const std::string kept = read_file(root / "disk" / part);
  EXPECT_GT(kept.size(), 0u);
  EXPECT_NE(kept.size() % 8192, 0u) << "the last write was not short";
  EXPECT_EQ(kept, gen_bytes(kept.size()));
  struct statvfs space {};
  ASSERT_EQ(statvfs((root / "disk").c_str(), &space), 0);
  EXPECT_EQ(space.f_bavail, 0u) << "the rest of a short write was not tried";
}

TEST_F(Download, UnderOneKibPerSecondForTheStallTimeFailsTheFile) {
  // Both last longer than the stall time of 2 s; only the trickle is under the floor.
  list = {{"Trickle.nkx", server.url("/gen/t?size=100000&rate=500")},
          {"Slow.nkx", server.url("/gen/s?size=12000&rate=4000")}};
  start(root.string());
  run_to_end();
  const fs::path samples = root / "Velmora" / "Samples";
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].message.rfind("Falha ao baixar Trickle.nkx:\n", 0), 0u) << boxes()[0].message;
  EXPECT_NE(boxes()[0].message.find("too slow"), std::string::npos) << boxes()[0].message;
  EXPECT_NE(boxes()[0].message.find("1024"), std::string::npos) << boxes()[0].message;
  const std::string kept = read_file(samples / "Trickle.nkx.part");
  EXPECT_GT(kept.size(), 0u);
  EXPECT_LT(kept.size(), 100000u);
  EXPECT_EQ(kept, gen_bytes(kept.size()));
  EXPECT_FALSE(fs::exists(samples / "Trickle.nkx"));
  EXPECT_EQ(read_file(samples / "Slow.nkx"), gen_bytes(12000));
}

TEST_F(Download, StartWithoutDestinationOnlyWarns) {
  list = {{"Shimmer.nkx", server.url("/gen/s?size=10")}};
  start("");
  pump_for(0.2);
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].title, "Aviso");
  EXPECT_EQ(boxes()[0].message, "Selecione primeiro a pasta de instalação.");
  EXPECT_EQ(boxes()[0].icon, "::tk::icons::warning");
  EXPECT_FALSE(app().download_running());
  const Snapshot s = snapshot();
  // The refused press leaves the page as it was, with both buttons usable and no request sent.
  EXPECT_EQ(s.start, "normal");
  EXPECT_EQ(s.next, "normal");
  EXPECT_EQ(s.status, "Pronto para iniciar o download.");
  EXPECT_TRUE(server.log().empty());
}

TEST_F(Download, FoldersThatCannotBeMadeAreReportedAndStartIsGivenBack) {
  const fs::path lib = root / "Velmora";
  // A file where a folder belongs: the library folder itself, or one inside it.
  for (const fs::path& blocker : {lib, lib / "Instruments"}) {
    SCOPED_TRACE(blocker.string());
    fs::remove_all(lib);
    write_file(blocker, "a file where a folder belongs");
    list = {{"Shimmer.nkx", server.url("/gen/s?size=10")}};
    const std::size_t shown = boxes().size();
    testing::internal::CaptureStderr();
    start(root.string());
    run_to_end();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(blocker.string()), std::string::npos) << err;  // beside the box
    ASSERT_EQ(boxes().size(), shown + 1);
    const Box box = boxes().back();
    EXPECT_EQ(box.title, "Erro de download");
    EXPECT_EQ(box.icon, "::tk::icons::error");
    const std::string head = "Falha ao baixar " + lib.string() + ":\n";
    ASSERT_EQ(box.message.rfind(head, 0), 0u) << box.message;
    EXPECT_NE(box.message.find(blocker.string(), head.size()), std::string::npos) << box.message;
    EXPECT_TRUE(server.log().empty());
    Snapshot s = snapshot();
    EXPECT_EQ(s.status, "Pronto para iniciar o download.");
    EXPECT_EQ(s.start, "normal");
    EXPECT_EQ(s.next, "normal");

    // Start works again on the same page once the way is clear.
    fs::remove(blocker);
    app().download_btn.call({"invoke"});
    run_to_end();
    EXPECT_EQ(read_file(lib / "Samples" / "Shimmer.nkx"), gen_bytes(10));
    EXPECT_EQ(boxes().back().title, "Concluído");
    EXPECT_EQ(server.log().size(), 1u);
    server.clear_log();
  }
}

TEST_F(Download, ASecondRunIntoTheSameFolderStartsNothingAndSaysWhy) {
  const fs::path samples = root / "Velmora" / "Samples";
  // The other installer, a process of its own, fetches its file in about two seconds.
  std::vector<std::string> args = {VELMORA_DOWNLOAD_PROBE, server.ca_file(),
                                   server.url("/gen/s?size=2000000&rate=1000000"), root.string(), "to-end"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  const detail::ChildProcess other(pid);
  const auto other_exit = [pid]() -> std::optional<siginfo_t> {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid)
      return std::nullopt;
    return info;
  };
  // Its first bytes are on disk: it holds the folder.
  ASSERT_TRUE(pump_until([&] {
    struct stat info {};
    return stat((samples / "Shimmer.nkx.part").c_str(), &info) == 0 && info.st_size > 0 && !other_exit();
  }, 30));

  list = {{"Shimmer.nkx", server.url("/gen/s?size=2000000")}};
  start(root.string());
  run_to_end();
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].title, "Erro de download");
  EXPECT_EQ(boxes()[0].message, "Falha ao baixar " + (root / "Velmora").string() +
                                    ":\nanother download into this folder is running; this one did not start");
  EXPECT_EQ(server.log().size(), 1u);  // the other installer's request only
  Snapshot s = snapshot();
  EXPECT_EQ(s.status, "Pronto para iniciar o download.");
  EXPECT_EQ(s.start, "normal");
  EXPECT_EQ(s.next, "normal");

  std::optional<siginfo_t> ended;
  ASSERT_TRUE(pump_until([&] { return (ended = other_exit()).has_value(); }, 60));
  EXPECT_EQ(ended->si_code, CLD_EXITED);
  EXPECT_EQ(ended->si_status, 0);
  const auto only_served = [&] {
    for (const auto& item : fs::recursive_directory_iterator(root / "Velmora"))
      if (item.is_regular_file()) {
        EXPECT_EQ(item.path(), samples / "Shimmer.nkx");
      }
    EXPECT_EQ(read_file(samples / "Shimmer.nkx"), gen_bytes(2000000));
  };
  only_served();
  // The folder is free again once the other run has gone.
  app().download_btn.call({"invoke"});
  run_to_end();
  EXPECT_EQ(boxes().back().title, "Concluído");
  only_served();
}

// Before 7.85 libcurl knows no protocol option by name (Ubuntu 22.04 ships
// 7.81): the HTTPS-only rule must hold through the older bit masks.
TEST_F(Download, ALibcurlWithoutProtocolNamesStillRefusesARedirectToHttp) {
  // Where plain HTTP would arrive: a port of this test's own that nothing answers.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0) << std::strerror(errno);
  const struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{listener};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0) << std::strerror(errno);
  ASSERT_EQ(listen(listener, 8), 0) << std::strerror(errno);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string path = fmt::format("/to_port/{}/gen/x?size=10", ntohs(address.sin_port));
  const fs::path file = root / "Velmora" / "Samples" / "Shimmer.nkx";
  write_file(file, "OLD");

  const ProbeRun run = run_probe(server.ca_file(), server.url(path), root, "boxes", VELMORA_LIBCURL_7_81);
  EXPECT_EQ(run.end.si_code, CLD_EXITED) << run.err;
  EXPECT_EQ(run.end.si_status, 0) << run.err;
  // The stand-in was the libcurl loaded, and it refused both names.
  EXPECT_NE(run.err.find("refused CURLOPT_PROTOCOLS_STR"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("refused CURLOPT_REDIR_PROTOCOLS_STR"), std::string::npos) << run.err;
  const int accepted = accept(listener, nullptr, nullptr);
  const int error = errno;
  EXPECT_LT(accepted, 0) << "the redirect to plain HTTP was followed";
  EXPECT_TRUE(error == EAGAIN || error == EWOULDBLOCK) << std::strerror(error);
  EXPECT_EQ(server.log(), std::vector<std::string>{path});
  ASSERT_EQ(run.boxes.size(), 1u);
  EXPECT_EQ(run.boxes[0].title, "Erro de download");
  EXPECT_EQ(run.boxes[0].icon, "::tk::icons::error");
  const std::string head = "Falha ao baixar Shimmer.nkx:\n";
  ASSERT_EQ(run.boxes[0].message.rfind(head, 0), 0u) << run.boxes[0].message;
  EXPECT_NE(run.boxes[0].message.find("http", head.size()), std::string::npos) << run.boxes[0].message;
  EXPECT_EQ(read_file(file), "OLD");
}

// A libcurl.so.4 the installer cannot use: Start says why, and the program goes on.
TEST_F(Download, StartSaysWhyTheLibcurlFoundCannotBeUsed) {
  const fs::path unloadable = root / "empty";
  write_file(unloadable / "libcurl.so.4", "");
  const struct {
    fs::path libraries;
    std::string reason;
  } cases[] = {
      {unloadable, (unloadable / "libcurl.so.4").string()},  // in dlopen's own words
      {VELMORA_LIBCURL_7_53, "libcurl 7.53.1 is too old: the download needs 7.54.0 or newer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.libraries.string());
    const fs::path destination = root / ("into-" + c.libraries.filename().string());
    fs::create_directories(destination);
    const ProbeRun run = run_probe(server.ca_file(), server.url("/gen/x?size=10"), destination, "boxes", c.libraries);
    // The probe presses Cancel only once the box has been closed: the loop went on.
    EXPECT_EQ(run.end.si_code, CLD_EXITED) << run.err;
    EXPECT_EQ(run.end.si_status, 0) << run.err;
    ASSERT_EQ(run.boxes.size(), 1u) << run.err;
    EXPECT_EQ(run.boxes[0].title, "Erro de download");
    EXPECT_EQ(run.boxes[0].icon, "::tk::icons::error");
    EXPECT_NE(run.boxes[0].message.find(c.reason), std::string::npos) << run.boxes[0].message;
    EXPECT_FALSE(fs::exists(destination / "Velmora"));
  }
  EXPECT_TRUE(server.log().empty());
}

TEST(FolderLockFailure, OnlyAnotherRunsLockRefusesTheRun) {
  struct Case {
    int error;
    LockFailure decision;
  };
  // A volume without locks (some network shares) answers with any of the others.
  const Case cases[] = {{EWOULDBLOCK, LockFailure::refuse},       {EAGAIN, LockFailure::refuse},
                        {ENOLCK, LockFailure::go_on_unlocked},    {EOPNOTSUPP, LockFailure::go_on_unlocked},
                        {ENOTSUP, LockFailure::go_on_unlocked},   {EINVAL, LockFailure::go_on_unlocked},
                        {ENOSYS, LockFailure::go_on_unlocked},    {EIO, LockFailure::go_on_unlocked}};
  for (const Case& c : cases) EXPECT_EQ(on_lock_failure(c.error), c.decision) << std::strerror(c.error);
}

TEST_F(Download, LanguageSwitchMidRunRebuildsThePageAndTheRunGoesOn) {
  list = {{"Shimmer.nkx", server.url("/gen/s?size=400000&rate=200000")},
          {"Brass.nkx", server.url("/gen/b?size=400000&rate=400000")}};
  start(root.string());
  ASSERT_TRUE(pump_until([] { return snapshot().bar >= 10; }));
  const tk::Widget old_start = app().download_btn;
  app().lang_combo.call({"set", "English \U0001F1FA\U0001F1F8"});
  interp().call({"event", "generate", app().lang_combo.path(), "<<ComboboxSelected>>"});
  EXPECT_NE(app().download_btn.path(), old_start.path());
  EXPECT_EQ(text_of(app().download_info), "Ready to start the download.");
  // The rebuilt page offers Next as every step does, but no second run.
  EXPECT_EQ(option(app().download_btn, "-state"), "disabled");
  EXPECT_EQ(option(app().next_btn, "-state"), "normal");
  app().start_downloads();
  EXPECT_EQ(app().current_step, 3);
  EXPECT_EQ(option(app().download_btn, "-state"), "disabled");

  std::vector<Snapshot> seen;
  run_to_end([&] {
    Snapshot s = snapshot();
    if (s.file == "Shimmer.nkx") {  // until the next file's animation
      EXPECT_EQ(s.status, "Ready to start the download.");
    }
    seen.push_back(std::move(s));
  });
  bool english_time = false, english_total = false, busy_english = false;
  for (const Snapshot& s : seen) {
    english_time = english_time || s.time.rfind("Speed: ", 0) == 0;
    english_total = english_total || s.global.rfind("Total progress: ", 0) == 0;
    busy_english = busy_english || s.status.rfind("Downloading library files", 0) == 0;
  }
  EXPECT_TRUE(english_time);
  EXPECT_TRUE(english_total);
  EXPECT_TRUE(busy_english);
  EXPECT_EQ(read_file(root / "Velmora" / "Samples" / "Shimmer.nkx"), gen_bytes(400000));
  EXPECT_EQ(read_file(root / "Velmora" / "Samples" / "Brass.nkx"), gen_bytes(400000));
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].title, "Completed");
  EXPECT_EQ(text_of(app().download_info), "\u2705 All files have been downloaded successfully!");
  EXPECT_EQ(server.log().size(), 2u);  // one worker, each file fetched once
  // A page built after the run's end offers Start again.
  EXPECT_EQ(option(app().next_btn, "-state"), "normal");
  EXPECT_EQ(option(app().download_btn, "-state"), "disabled");
  app().lang_combo.call({"set", "Espa\u00f1ol \U0001F1EA\U0001F1F8"});
  interp().call({"event", "generate", app().lang_combo.path(), "<<ComboboxSelected>>"});
  EXPECT_EQ(option(app().download_btn, "-state"), "normal");
  EXPECT_EQ(option(app().next_btn, "-state"), "normal");
}

TEST_F(Download, NextAfterASwitchMidFileLeadsToTheSummaryAndTheRunStopsInPlainWords) {
  list = {{"Wallpaper.png", server.url("/gen/w?size=3000")},
          {"Shimmer.nkx", server.url("/gen/s?size=400000&rate=200000")},
          {"Brass.nkx", server.url("/gen/b?size=10")}};
  const fs::path lib = root / "Velmora";
  testing::internal::CaptureStderr();
  start(root.string());
  ASSERT_TRUE(pump_until([] { return text_of(app().file_label) == "Shimmer.nkx" && snapshot().bar >= 10; }));
  app().lang_combo.call({"set", "English \U0001F1FA\U0001F1F8"});
  interp().call({"event", "generate", app().lang_combo.path(), "<<ComboboxSelected>>"});
  EXPECT_EQ(option(app().download_btn, "-state"), "disabled");
  ASSERT_EQ(option(app().next_btn, "-state"), "normal");
  app().next_btn.call({"invoke"});  // Installation, which goes on to the Summary
  EXPECT_EQ(app().current_step, 5);
  run_to_end();
  pump_for(0.6);  // an animation's half-second turn: the program goes on
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(app().current_step, 5);
  EXPECT_EQ(child_classes(app().content), (std::vector<std::string>{"Label", "TButton"}));
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].message, "Failed to download Shimmer.nkx:\nthe download was stopped because its page was closed");
  EXPECT_NE(err.find("invalid command name"), std::string::npos) << err;  // the next entry broke it off
  EXPECT_EQ(server.log().size(), 2u);  // Brass.nkx was never asked for
  EXPECT_EQ(read_file(lib / "Wallpaper.png"), gen_bytes(3000));
  EXPECT_TRUE(fs::is_directory(lib / "Instruments"));
  const std::string kept = read_file(lib / "Samples" / "Shimmer.nkx.part");
  EXPECT_LT(kept.size(), 400000u);
  EXPECT_EQ(kept, gen_bytes(kept.size()));
  EXPECT_FALSE(fs::exists(lib / "Samples" / "Shimmer.nkx"));
  EXPECT_FALSE(fs::exists(lib / "Samples" / "Brass.nkx"));
}

TEST_F(Download, ARunBrokenOffLeavesStartAndNextDisabled) {
  list = {{"Wallpaper.png", server.url("/gen/w?size=3000")}, {"Shimmer.nkx", server.url("/gen/s?size=5000")}};
  testing::internal::CaptureStderr();
  start(root.string());
  // Its status line gone, the run's closing texts fail at their first step.
  app().download_info.destroy();
  run_to_end();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("invalid command name"), std::string::npos) << err;
  EXPECT_TRUE(boxes().empty());
  EXPECT_EQ(app().current_step, 3);
  EXPECT_EQ(option(app().download_btn, "-state"), "disabled");
  EXPECT_EQ(option(app().next_btn, "-state"), "disabled");
  EXPECT_EQ(read_file(root / "Velmora" / "Wallpaper.png"), gen_bytes(3000));
  EXPECT_EQ(read_file(root / "Velmora" / "Samples" / "Shimmer.nkx"), gen_bytes(5000));
}

TEST_F(Download, BackMidRunFailsTheFileInPlainWordsThenStops) {
  list = {{"Shimmer.nkx", server.url("/gen/s?size=400000&rate=200000")},
          {"Brass.nkx", server.url("/gen/b?size=10")}};
  testing::internal::CaptureStderr();
  start(root.string());
  ASSERT_TRUE(pump_until([] { return snapshot().bar >= 10; }));
  app().back_btn.call({"invoke"});
  EXPECT_EQ(app().current_step, 2);
  run_to_end();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].message,
            "Falha ao baixar Shimmer.nkx:\nthe download was stopped because its page was closed");
  EXPECT_NE(err.find("invalid command name"), std::string::npos) << err;  // the run broken off
  EXPECT_EQ(server.log().size(), 1u);  // Brass.nkx was never asked for
  EXPECT_TRUE(fs::exists(root / "Velmora" / "Samples" / "Shimmer.nkx.part"));
  EXPECT_FALSE(fs::exists(root / "Velmora" / "Samples" / "Shimmer.nkx"));
}

TEST_F(Download, BusyTextCyclesAndNeverOutlivesTheRun) {
  list = {{"Shimmer.nkx", server.url("/gen/s?size=300000&rate=100000")}};
  start(root.string());
  std::vector<std::string> statuses;
  run_to_end([&] {
    const std::string s = text_of(app().download_info);
    if (statuses.empty() || statuses.back() != s) statuses.push_back(s);
  });
  const std::string base = "Baixando arquivos da biblioteca";
  const std::vector<std::string> cycle = {base, base + ".", base + "..", base + "...", base};
  // statuses[0] is the text from before the animation, so the cycle is looked for at entries 1 to
  // 5 and six entries are needed.
  ASSERT_GE(statuses.size(), cycle.size() + 1) << "the file took under two seconds";
  EXPECT_EQ(std::vector<std::string>(statuses.begin() + 1, statuses.begin() + 1 + cycle.size()), cycle);
  EXPECT_EQ(statuses.back(), "\u2705 Todos os arquivos foram baixados com sucesso!");
  pump_for(1.2);  // a stopped animation writes nothing more
  EXPECT_EQ(text_of(app().download_info), "\u2705 Todos os arquivos foram baixados com sucesso!");
}

}  // namespace
}  // namespace velmora
