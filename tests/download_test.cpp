#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/test_server.h"
#include "support/ui_harness.h"
#include "wizard/catalogue.h"

namespace velmora {
namespace {

using namespace velmora::test;
namespace fs = std::filesystem;

// What the Download page shows at one moment.
struct Snapshot {
  std::string status, file, percent, global, time, start, next;
  double bar = 0;
};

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
  EXPECT_EQ(end.global, "Progresso total: 100%");
  EXPECT_EQ(end.next, "normal");
  EXPECT_EQ(end.start, "disabled");
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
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
      {"letters.nkx", server.url("/gen/x?size=12&length=12abc"), "Content-Length", Disk::untouched, 0},
      {"plus.nkx", server.url("/gen/x?size=5&length=%2B5"), "Content-Length", Disk::untouched, 0},
      {"huge.nkx", server.url("/gen/x?size=5&length=99999999999999999999"), "Content-Length", Disk::untouched, 0},
      {"negative.nkx", server.url("/gen/x?size=5&length=-1"), "Content-Length", Disk::untouched, 0},
      {"cut.nkx", server.url("/gen/x?size=100000&cut=40000"), "", Disk::partial, 40000},
      {"reset.nkx", server.url("/gen/x?size=100000&reset=40000"), "", Disk::partial, 40000},
      {"stall.nkx", server.url("/gen/x?size=100000&stall=30000"), "too slow", Disk::partial, 30000},
      {"redirects.nkx", server.url("/redirect/31/gen/x?size=10"), "redirect", Disk::untouched, 0},
      {"to_http.nkx", server.url("/to_http/gen/x?size=10"), "http", Disk::untouched, 0},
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
  EXPECT_EQ(s.start, "normal");
  EXPECT_EQ(s.next, "normal");
  EXPECT_EQ(s.status, "Pronto para iniciar o download.");
  EXPECT_TRUE(server.log().empty());
}

TEST_F(Download, FoldersThatCannotBeMadeBreakTheRunOffBeforeAnyRequest) {
  write_file(root / "Velmora", "a file where the library folder belongs");
  list = {{"Shimmer.nkx", server.url("/gen/s?size=10")}};
  testing::internal::CaptureStderr();
  start(root.string());
  run_to_end();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Velmora"), std::string::npos) << err;
  EXPECT_TRUE(boxes().empty());
  EXPECT_TRUE(server.log().empty());
  const Snapshot s = snapshot();
  EXPECT_EQ(s.status, "Pronto para iniciar o download.");
  EXPECT_EQ(s.start, "disabled");
  EXPECT_EQ(s.next, "disabled");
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
  EXPECT_EQ(option(app().next_btn, "-state"), "normal");
  // A second press while the run runs changes nothing.
  app().download_btn.call({"invoke"});
  EXPECT_EQ(option(app().download_btn, "-state"), "normal");
  EXPECT_EQ(option(app().next_btn, "-state"), "normal");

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
}

TEST_F(Download, BackMidRunFailsTheFileWithTheToolkitsErrorThenStops) {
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
  EXPECT_EQ(boxes()[0].message.rfind("Falha ao baixar Shimmer.nkx:\n", 0), 0u);
  EXPECT_NE(boxes()[0].message.find("invalid command name"), std::string::npos) << boxes()[0].message;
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
  ASSERT_GE(statuses.size(), cycle.size() + 1) << "the file took under two seconds";
  EXPECT_EQ(std::vector<std::string>(statuses.begin() + 1, statuses.begin() + 1 + cycle.size()), cycle);
  EXPECT_EQ(statuses.back(), "\u2705 Todos os arquivos foram baixados com sucesso!");
  pump_for(1.2);  // a stopped animation writes nothing more
  EXPECT_EQ(text_of(app().download_info), "\u2705 Todos os arquivos foram baixados com sucesso!");
}

}  // namespace
}  // namespace velmora
