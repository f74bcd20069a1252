/*
 * Runs the wizard's installation step inside the test process and checks what it leaves on the
 * page, on disk and in the interpreter. The fixture gives the tests a scratch folder and a trace
 * that collects the progress bar's values in a Tcl variable. next_from_download then stores a
 * destination, shows step 3 and lets the event loop invoke Next. From there the fill runs to 100
 * and the wizard ends on step 5, returns to step 2 if no destination was set, or stays on step 4
 * if the folder cannot be made.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/ui_harness.h"
#include "wizard/catalogue.h"

namespace velmora {
namespace {

using namespace velmora::test;
namespace fs = std::filesystem;

// Records every value the Installation page's bar is given, as it is given:
// the fill holds the UI thread, so only a trace on the bar sees it.
constexpr const char* kBarTrace = R"tcl(
namespace eval ::test {
  variable bar_values {}
  variable bars 0
  variable during_fill {}
  proc bar_made {cmd code result op} {
    variable bars
    incr bars
    trace add execution [lindex $cmd 1] enter ::test::bar_set
  }
  proc bar_set {cmd op} {
    variable bar_values
    if {[lindex $cmd 1] ne "configure"} return
    lappend bar_values [lindex $cmd 3]
    variable on_value
    if {[info exists on_value([lindex $cmd 3])]} { uplevel #0 $on_value([lindex $cmd 3]) }
  }
}
trace add execution ::ttk::progressbar leave ::test::bar_made
)tcl";

std::vector<int> bar_values() {
  std::vector<int> values;
  // Holding the list object in a local keeps it alive while the loop reads the element pointers,
  // which belong to the list and not to this function.
  tk::Obj list = interp().call({"set", "::test::bar_values"});
  int count = 0;
  Tcl_Obj** items = nullptr;
  Tcl_ListObjGetElements(nullptr, list.get(), &count, &items);
  for (int i = 0; i < count; ++i) values.push_back(std::stoi(Tcl_GetString(items[i])));
  return values;
}

std::vector<int> one_to_hundred() {
  std::vector<int> values;
  for (int v = 1; v <= 100; ++v) values.push_back(v);
  return values;
}

class Installation : public testing::Test {
 protected:
  void SetUp() override {
    app();
    // The trace must be in place before a test reaches the Installation page: it hooks a bar as it
    // is created, so one made earlier would go unrecorded.
    tcl(kBarTrace);
    watch_boxes();
    // The process id keeps test processes running side by side apart. Tests within one process
    // share the path, so leftovers are removed before the folder is made again.
    root = fs::temp_directory_path() / ("velmora-install-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override {
    // Deleting entries needs write permission on the folder that holds them. The folder made
    // read-only by one case stays empty, so restoring root alone is enough to remove it.
    fs::permissions(root, fs::perms::owner_all);
    fs::remove_all(root);
  }
  // Next on the Download page, as a click handled by the event loop would run it.
  void next_from_download(const std::string& destination) {
    app().install_path.store(destination);
    app().show_step(3);
    // Run from the event loop, an error in the click becomes a Tcl background error instead of
    // returning to this caller; the failure cases look for its text on standard error.
    interp().call({"after", 0, app().next_btn.path() + " invoke"});
    pump_for(0.1);
    // A failed ASSERT leaves only this helper, so the calling test carries on with its own checks
    // and restores.
    ASSERT_TRUE(pump_until([] { return !box_open(); }));
    pump_for(0.1);
  }
  fs::path root;
};

TEST_F(Installation, WithoutDestinationTheBoxThenDestinationAndNothingMade) {
  next_from_download("");
  // The destination is checked only after the fill, so even an empty one yields the full run from
  // 1 to 100.
  EXPECT_EQ(bar_values(), one_to_hundred());
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].title, "Arquivo inválido");
  EXPECT_EQ(boxes()[0].message, "Selecione primeiro a pasta de instalação.");
  EXPECT_EQ(boxes()[0].icon, "::tk::icons::error");
  EXPECT_EQ(app().current_step, 2);
  EXPECT_EQ(option(app().steps_labels[2], "-bg"), "#c9daf8");
  EXPECT_EQ(app().path_var.get().str(), "");
  EXPECT_TRUE(fs::is_empty(root));
}

TEST_F(Installation, WithDestinationMakesOnlyTheInstrumentFolderAndShowsSummary) {
  next_from_download(root.string());
  EXPECT_EQ(bar_values(), one_to_hundred());
  EXPECT_TRUE(boxes().empty());
  std::vector<fs::path> made;
  for (const auto& item : fs::recursive_directory_iterator(root)) made.push_back(item.path());
  // Directory iteration has no set order; sorting puts the parent folder before its child, as the
  // expected list has it.
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<fs::path>{root / "Velmora", root / "Velmora" / "Instruments"}));

  InstallerApp& a = app();
  EXPECT_EQ(a.current_step, 5);
  EXPECT_EQ(child_classes(a.content), (std::vector<std::string>{"Label", "TButton"}));
  const auto page = a.content.children();
  EXPECT_EQ(text_of(page[0]), "Instalação concluída com sucesso!");
  EXPECT_EQ(text_of(page[1]), "Fechar");
  EXPECT_EQ(option(a.next_btn, "-state"), "disabled");
  EXPECT_EQ(option(a.back_btn, "-state"), "normal");

  // A language switch rebuilds the Summary alone; Back replays the whole fill.
  tcl("set ::test::bar_values {}");
  a.lang_combo.call({"set", "English \U0001F1FA\U0001F1F8"});
  // Setting a ttk combobox from code does not raise its selection event, so it is generated here.
  // Without -when it is handled before the call returns, and no pumping is needed.
  interp().call({"event", "generate", a.lang_combo.path(), "<<ComboboxSelected>>"});
  EXPECT_TRUE(bar_values().empty());
  EXPECT_EQ(text_of(a.content.children()[0]), "Installation completed successfully!");
  EXPECT_EQ(text_of(a.content.children()[1]), "Close");
  a.back_btn.call({"invoke"});
  EXPECT_EQ(bar_values(), one_to_hundred());
  EXPECT_EQ(a.current_step, 5);

  EXPECT_FALSE(interp().quit_requested());
  a.content.children()[1].call({"invoke"});  // Close
  EXPECT_TRUE(interp().quit_requested());
}

TEST_F(Installation, AfterACompleteDownloadNothingInTheLibraryChanges) {
  const fs::path lib = root / "Velmora";
  fs::create_directories(lib / "Samples");
  fs::create_directories(lib / "Instruments");
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // size and the time stamp are read.
  std::ofstream(lib / "Wallpaper.png", std::ios::binary) << "png bytes";
  std::ofstream(lib / "Samples" / "Shimmer.nkx", std::ios::binary) << "nkx bytes";
  const auto stamp = fs::last_write_time(lib / "Samples" / "Shimmer.nkx");
  next_from_download(root.string());
  EXPECT_EQ(app().current_step, 5);
  EXPECT_EQ(fs::file_size(lib / "Wallpaper.png"), 9u);
  EXPECT_EQ(fs::last_write_time(lib / "Samples" / "Shimmer.nkx"), stamp);
  EXPECT_TRUE(fs::is_empty(lib / "Instruments"));
}

TEST_F(Installation, AFolderThatCannotBeMadeLeavesThePageStanding) {
  struct Case {
    const char* name;
    // Receives a fresh, empty folder and puts the obstacle in it.
    std::function<std::string(const fs::path&)> prepare;  // returns the destination
  };
  const Case cases[] = {
      {"a file where the library folder belongs",
       [](const fs::path& dir) {
         std::ofstream(dir / "Velmora") << "x";
         return dir.string();
       }},
      {"a file where the instrument folder belongs",
       [](const fs::path& dir) {
         fs::create_directories(dir / "Velmora");
         std::ofstream(dir / "Velmora" / "Instruments") << "x";
         return dir.string();
       }},
      {"a read-only destination",
       [](const fs::path& dir) {
         fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::others_read | fs::perms::others_exec);
         return dir.string();
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Numbered folders 0, 1 and 2 keep one case's obstacle out of the next.
    const fs::path dir = root / std::to_string(n++);
    fs::create_directories(dir);
    const std::string destination = c.prepare(dir);
    // Root writes anywhere; the read-only case needs an ordinary user.
    const bool drop = geteuid() == 0;
    if (drop) {
      // Root's permissions are opened while the process may still change them. Only the effective
      // user is switched, so the real user stays root and the later seteuid(0) can succeed.
      fs::permissions(root, fs::perms::all);
      ASSERT_EQ(seteuid(65534), 0);
    }
    testing::internal::CaptureStderr();
    tcl("set ::test::bar_values {}");
    next_from_download(destination);
    const std::string err = testing::internal::GetCapturedStderr();
    if (drop) {
      ASSERT_EQ(seteuid(0), 0);
    }

    InstallerApp& a = app();
    EXPECT_EQ(a.current_step, 4);
    EXPECT_EQ(child_classes(a.content), (std::vector<std::string>{"Label", "TProgressbar"}));
    // The bar stands at 100 because the folder is attempted only once the fill is complete.
    EXPECT_EQ(std::stod(a.content.children()[1].cget("-value").str()), 100);
    EXPECT_EQ(option(a.next_btn, "-state"), "disabled");
    EXPECT_NE(err.find("Instruments"), std::string::npos) << err;
    EXPECT_NE(err.find("invoke"), std::string::npos) << "no trace: " << err;
    EXPECT_FALSE(fs::is_directory(dir / "Velmora" / "Instruments"));
    EXPECT_TRUE(boxes().empty());
    a.back_btn.call({"invoke"});
    EXPECT_EQ(a.current_step, 3);
  }
  EXPECT_FALSE(interp().quit_requested());
  app().cancel_btn.call({"invoke"});
  EXPECT_TRUE(interp().quit_requested());
}

TEST_F(Installation, TheFillHandlesNoInputAndNoHandOver) {
  InstallerApp& a = app();
  // A thread handing changes over all through the fill: none may be performed during it.
  std::atomic<int> performed{0};
  std::atomic<bool> stop{false}, stopped{false};
  std::thread other([&] {
    while (!stop) a.ui_thread().perform([&] { ++performed; });
    stopped = true;
  });
  // These two commands let a Tcl script sample C++ state in the middle of the fill, when no test
  // code outside the trace gets to run.
  const std::string count = interp().command("count", [&](int, Tcl_Obj* const*) {
    Tcl_SetObjResult(interp().raw(), Tcl_NewIntObj(performed.load()));
  });
  const std::string quitting = interp().command("quitting", [&](int, Tcl_Obj* const*) {
    Tcl_SetObjResult(interp().raw(), Tcl_NewIntObj(interp().quit_requested()));
  });
  // At the first value, note the count and press Cancel for real: the click
  // waits in the queue until the page's work has ended.
  const std::string cancel = a.cancel_btn.path();
  // The bar trace looks up on_value by the value being set and runs the script found there, so
  // both scripts must be stored before Next is invoked. With -when tail the three events join the
  // queue instead of being handled inside the fill.
  interp().call({"set", "::test::on_value(1)",
                 "set ::test::first [" + count + "]; event generate " + cancel +
                     " <Enter> -when tail; event generate " + cancel +
                     " <ButtonPress-1> -when tail; event generate " + cancel +
                     " <ButtonRelease-1> -when tail"});
  interp().call({"set", "::test::on_value(100)",
                 "set ::test::last [" + count + "]; set ::test::quit_seen [" + quitting + "]"});
  a.install_path.store(root.string());
  a.show_step(3);
  interp().call({"after", 0, a.next_btn.path() + " invoke"});
  // The queued Cancel click is what ends this wait, which shows that it was delayed and not lost.
  ASSERT_TRUE(pump_until([] { return interp().quit_requested(); }));
  stop = true;
  // Pumping goes on until the thread reports that it has left its loop, so a change it has just
  // handed over can still be performed before the join.
  ASSERT_TRUE(pump_until([&] { return stopped.load(); }));
  other.join();
  // Equal samples mean that nothing was performed between values 1 and 100: had 7 changes run
  // before the fill, both would read 7.
  EXPECT_EQ(tcl("set ::test::first"), tcl("set ::test::last"));
  EXPECT_EQ(tcl("set ::test::quit_seen"), "0");
  EXPECT_EQ(a.current_step, 5);  // the Summary was built before the loop was told to end
  EXPECT_EQ(child_classes(a.content), (std::vector<std::string>{"Label", "TButton"}));
  EXPECT_TRUE(fs::is_directory(root / "Velmora" / "Instruments"));
  // Guards against an empty result: had the counter never moved, the two samples would match
  // without proving anything.
  EXPECT_GT(performed.load(), 0);
}

}  // namespace
}  // namespace velmora
