/*
 * Drives the installer window inside the test process and checks layout, texts, navigation, folder
 * choice and language switching by reading widget state back through Tcl. The helpers invoke
 * buttons and send the selector's event by hand, so no real pointer or keyboard is involved.
 * Showing a step or switching language rebuilds the page, which is why tests look widgets up again
 * by position after such a change instead of keeping handles. Several tests point the shared text
 * table T at an altered local copy to reach error and fallback paths.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/ui_harness.h"
#include "wizard/catalogue.h"

namespace velmora {
namespace {

using namespace velmora::test;
namespace fs = std::filesystem;

// Each name ends in a flag written as two regional indicator code points, here B and R. The tests
// compare these with the selector's values as exact strings, so the space and the flag count.
const char* const kPt = "Português \U0001F1E7\U0001F1F7";
const char* const kEn = "English \U0001F1FA\U0001F1F8";
const char* const kEs = "Español \U0001F1EA\U0001F1F8";

// Setting a combobox from code does not send <<ComboboxSelected>>, so the event is generated here
// to run the handler a user's choice would run.
void select_language(const std::string& shown) {
  app().lang_combo.call({"set", shown});
  interp().call({"event", "generate", app().lang_combo.path(), "<<ComboboxSelected>>"});
}

// A disabled button ignores invoke, just as it ignores a click; a check button toggles its
// variable.
void press(const tk::Widget& button) { button.call({"invoke"}); }

// Throws when the Tcl result does not start with a number, so a bad query cannot pass as 0.
int number(const std::string& script) { return std::stoi(tcl(script)); }

std::vector<std::string> sidebar_texts() {
  std::vector<std::string> texts;
  for (const auto& label : app().steps_labels) texts.push_back(text_of(label));
  return texts;
}

// The page's widgets, the frame's children first.
tk::Widget page_widget(std::size_t index) { return app().content.children().at(index); }

// A folder of this test's own, gone with the test.
class FreshFolder {
 public:
  // The name may contain slashes; create_directories then makes every level below top_.
  explicit FreshFolder(const std::string& name) : path_(top_ / name) { fs::create_directories(path_); }
  ~FreshFolder() { fs::remove_all(top_); }
  const fs::path& path() const { return path_; }

 private:
  // Must stay declared before path_, which is built from it. The process id keeps runs in separate
  // processes apart, but instances within one process share this folder and the destructor removes
  // it whole, so keep one alive at a time.
  fs::path top_ = fs::temp_directory_path() / ("velmora-wizard-" + std::to_string(getpid()));
  fs::path path_;
};

TEST(StartUp, WindowLayoutAndStaticTexts) {
  InstallerApp& a = app();
  // Lets Tk finish pending geometry work; before that, winfo does not report the final sizes and
  // positions.
  tcl("update");
  EXPECT_EQ(tcl("winfo width ."), "720");
  EXPECT_EQ(tcl("winfo height ."), "480");
  EXPECT_EQ(tcl("wm resizable ."), "0 0");
  EXPECT_EQ(tcl("wm title ."), "Velmora Installer");

  EXPECT_EQ(sidebar_texts(), (std::vector<std::string>{"Introdução", "Condições", "Destino",
                                                       "Download", "Instalação", "Resumo"}));
  EXPECT_EQ(a.steps, sidebar_texts());
  for (std::size_t i = 0; i < a.steps_labels.size(); ++i) {
    EXPECT_EQ(option(a.steps_labels[i], "-bg"), i == 0 ? "#c9daf8" : "#e6e6e6");
    EXPECT_EQ(option(a.steps_labels[i], "-fg"), i == 0 ? "black" : "#333");
    EXPECT_EQ(option(a.steps_labels[i], "-anchor"), "w");
  }
  // Labels stack from the top in step order.
  EXPECT_LT(number("winfo y " + a.steps_labels[0].path()), number("winfo y " + a.steps_labels[5].path()));

  EXPECT_EQ(text_of(a.back_btn), "Voltar");
  EXPECT_EQ(text_of(a.next_btn), "Avançar");
  EXPECT_EQ(text_of(a.cancel_btn), "Cancelar");
  EXPECT_EQ(option(a.back_btn, "-state"), "disabled");
  EXPECT_EQ(option(a.next_btn, "-state"), "normal");
  EXPECT_EQ(option(a.cancel_btn, "-state"), "normal");

  EXPECT_EQ(a.lang_combo.call({"get"}).str(), kPt);
  EXPECT_EQ(a.lang_var.get().str(), kPt);
  EXPECT_EQ(option(a.lang_combo, "-state"), "readonly");
  EXPECT_EQ(tcl("lindex [" + a.lang_combo.path() + " cget -values] 0"), kPt);
  EXPECT_EQ(tcl("lindex [" + a.lang_combo.path() + " cget -values] 1"), kEn);
  EXPECT_EQ(tcl("lindex [" + a.lang_combo.path() + " cget -values] 2"), kEs);
  EXPECT_EQ(tcl("llength [" + a.lang_combo.path() + " cget -values]"), "3");

  // The window's children in the order made; the bar and the selector lie above the page.
  EXPECT_EQ(tcl("winfo children ."), a.sidebar.path() + " " + a.content.path() + " " +
                                         a.bottom_frame.path() + " " + a.lang_combo.path());
  EXPECT_EQ(option(a.content, "-bg"), "white");
  EXPECT_EQ(option(a.bottom_frame, "-bg"), "#f0f0f0");

  // The bar's bottom centre at 57.7 % and 93 % whatever the sidebar's width.
  const std::string bar = a.bottom_frame.path();
  // The expected values are fractions of the 720 by 480 window: 0.577 * 720 = 415.44 and 0.93 *
  // 480 = 446.4. winfo gives whole pixels, hence the tolerance of 1.
  EXPECT_NEAR(number("winfo x " + bar) + number("winfo width " + bar) / 2.0, 415.44, 1.0);
  EXPECT_NEAR(number("winfo y " + bar) + number("winfo height " + bar), 446.4, 1.0);
  const std::string combo = a.lang_combo.path();
  // The selector's right edge is at 98 % of the width, 0.98 * 720 = 705.6, and its top at 1 % of
  // the height, 0.01 * 480 = 4.8.
  EXPECT_NEAR(number("winfo x " + combo) + number("winfo width " + combo), 705.6, 1.0);
  EXPECT_NEAR(number("winfo y " + combo), 4.8, 1.0);

  ASSERT_EQ(child_classes(a.content), std::vector<std::string>{"Label"});
  EXPECT_EQ(text_of(page_widget(0)), "Bem-vindo ao instalador da Velmora v1.0.3");
  EXPECT_EQ(a.current_step, 0);
}

TEST(StartUp, MissingStepTitleFailsBeforeAnySidebarLabel) {
  interp();
  TextTable broken = language_table("pt");
  broken.erase("steps_destino");
  T.store(&broken);
  // A new toplevel starts without children, so whatever the failing constructor leaves behind can
  // be counted.
  tk::Widget top = tk::Widget(interp(), ".").child("toplevel");
  // The braces matter: InstallerApp(top) as a statement would declare a variable named top instead
  // of building an object from the existing one.
  EXPECT_THROW(InstallerApp{top}, KeyError);
  const auto made = top.children();
  ASSERT_EQ(made.size(), 1u);  // the sidebar only
  EXPECT_TRUE(made[0].children().empty());
}

TEST(StartUp, UnknownLanguageCodeShowsPortugueseWithoutFlagAndFallBacks) {
  interp();
  TextTable sparse = language_table("en");
  // Erasing "ok" along with the buttons' own keys takes away the table's text for it too, so the
  // "OK" expected on Back and Next has to come from a fallback outside the table.
  for (const char* key : {"app_title", "steps_back_btn", "steps_next_btn", "ok", "steps_cancel_btn"})
    sparse.erase(key);
  T.store(&sparse);
  lang = "xx";
  tk::Widget top = tk::Widget(interp(), ".").child("toplevel");
  InstallerApp other(top);
  EXPECT_EQ(other.lang_combo.call({"get"}).str(), "Português");
  EXPECT_EQ(tcl("wm title " + top.path()), "Installer");
  EXPECT_EQ(text_of(other.back_btn), "OK");
  EXPECT_EQ(text_of(other.next_btn), "OK");
  EXPECT_EQ(text_of(other.cancel_btn), "Fechar");
}

// One selector choice and the texts expected after it. selector_after differs from shown only for
// an unknown entry, where the selector itself goes back to Portuguese.
struct LanguageCase {
  const char* shown;
  std::vector<std::string> sidebar;
  const char* back;
  const char* next;
  const char* cancel;
  const char* welcome;
  const char* selector_after;
};

TEST(LanguageSwitch, StaticTextsAndPageFollowTheSelector) {
  const std::vector<LanguageCase> cases = {
      {kEn, {"Introduction", "Terms", "Destination", "Download", "Installation", "Summary"},
       "Back", "Next", "Cancel", "Welcome to the Velmora v1.0.3 installer", kEn},
      {kEs, {"Introducción", "Condiciones", "Destino", "Descarga", "Instalación", "Resumen"},
       "Regresar", "Siguiente", "Cancelar", "Bienvenido al instalador de Velmora v1.0.3", kEs},
      {kPt, {"Introdução", "Condições", "Destino", "Download", "Instalação", "Resumo"},
       "Voltar", "Avançar", "Cancelar", "Bem-vindo ao instalador da Velmora v1.0.3", kPt},
      // Anything else the selector might show means Portuguese.
      {"Klingon", {"Introdução", "Condições", "Destino", "Download", "Instalação", "Resumo"},
       "Voltar", "Avançar", "Cancelar", "Bem-vindo ao instalador da Velmora v1.0.3", kPt},
  };
  InstallerApp& a = app();
  const auto start_steps = a.steps;
  for (const auto& c : cases) {
    // Widget paths are not reused, so a different path after the switch proves that the page was
    // made anew rather than relabelled.
    const std::string old_page = page_widget(0).path();
    select_language(c.shown);
    EXPECT_EQ(sidebar_texts(), c.sidebar) << c.shown;
    EXPECT_EQ(text_of(a.back_btn), c.back);
    EXPECT_EQ(text_of(a.next_btn), c.next);
    EXPECT_EQ(text_of(a.cancel_btn), c.cancel);
    EXPECT_EQ(tcl("wm title ."), "Velmora Installer");
    EXPECT_EQ(a.lang_combo.call({"get"}).str(), c.selector_after);
    ASSERT_EQ(a.content.children().size(), 1u);
    EXPECT_NE(page_widget(0).path(), old_page) << "page not rebuilt";
    EXPECT_EQ(text_of(page_widget(0)), c.welcome);
    // The steps list keeps the titles it was built with; only the sidebar labels follow the
    // language. Do not use it to read what the sidebar shows now.
    EXPECT_EQ(a.steps, start_steps);
    EXPECT_EQ(a.current_step, 0);
    EXPECT_EQ(option(a.back_btn, "-state"), "disabled");
  }
}

TEST(LanguageSwitch, SelectorTextsAreTheStringsATclScriptWrites) {
  InstallerApp& a = app();
  // The same texts as a Tcl script of the user's own would hold them.
  const FreshFolder folder("script");
  const fs::path script = folder.path() / "texts.tcl";
  // Binary mode writes the UTF-8 bytes unchanged. The braces keep each name, which contains a
  // space, as one list element.
  std::ofstream(script, std::ios::binary)
      << "set ::written [list {" << kPt << "} {" << kEn << "} {" << kEs << "}]\n";
  // source returns the result of the script's last command, here the list that set has just
  // stored.
  const tk::Obj written = interp().call({"source", "-encoding", "utf-8", script.string()});
  const tk::Obj values = a.lang_combo.cget("-values");
  for (int i = 0; i < 3; ++i) {
    const tk::Obj shown = interp().call({"lindex", values, i});
    // Tcl compares its own strings here. A text that merely looks right once converted back to a
    // C++ string would not be enough.
    EXPECT_EQ(interp().call({"string", "equal", shown, interp().call({"lindex", written, i})}).str(), "1")
        << shown.str();
  }
  // A text Tcl made is understood: the selector set from the script picks English.
  a.lang_combo.call({"set", interp().call({"lindex", written, 1})});
  interp().call({"event", "generate", a.lang_combo.path(), "<<ComboboxSelected>>"});
  EXPECT_EQ(text_of(a.next_btn), "Next");
  select_language(kPt);
}

TEST(Terms, TextIsTheFiveLinesAndReadOnly) {
  InstallerApp& a = app();
  press(a.next_btn);
  ASSERT_EQ(a.current_step, 1);
  EXPECT_EQ(child_classes(a.content), (std::vector<std::string>{"Label", "Text", "TCheckbutton"}));
  EXPECT_EQ(text_of(page_widget(0)), "Condições de Uso");
  const tk::Widget terms = page_widget(1);
  const auto& expected = lines(language_table("pt"), "terms_lines");
  const std::string joined = expected[0] + "\n" + expected[1] + "\n" + expected[2] + "\n" +
                             expected[3] + "\n" + expected[4];
  // A text widget always ends in a line feed of its own; end-1c leaves it out of the comparison.
  EXPECT_EQ(terms.call({"get", "1.0", "end-1c"}).str(), joined);
  // A disabled text widget silently ignores insert, from a script as well as from the keyboard, so
  // the text must be unchanged afterwards.
  terms.call({"insert", "end", "typed"});
  EXPECT_EQ(terms.call({"get", "1.0", "end-1c"}).str(), joined);
  EXPECT_EQ(option(terms, "-state"), "disabled");
  EXPECT_EQ(option(terms, "-wrap"), "word");
  EXPECT_EQ(option(terms, "-height"), "10");
  EXPECT_EQ(text_of(page_widget(2)), "Concordo com os termos de uso");
}

TEST(Terms, AnEmptyFirstLineKeepsItsLineFeed) {
  InstallerApp& a = app();
  TextTable table = language_table("pt");
  // Four entries need three line feeds between them. The first entry is empty, so the result has
  // to begin with a line feed: "", "b", "", "d" gives "\nb\n\nd".
  table["terms_lines"] = std::vector<std::string>{"", "b", "", "d"};
  T.store(&table);
  a.show_step(1);
  EXPECT_EQ(page_widget(1).call({"get", "1.0", "end-1c"}).str(), "\nb\n\nd");
  // T was given the address of a local table, so the standard one goes back before that local is
  // destroyed.
  T.store(&language_table("pt"));
}

TEST(PageVariables, GoWithTheirPage) {
  InstallerApp& a = app();
  // Eight page changes, so a variable left behind by any of them would show up in the list below.
  for (int round = 0; round < 4; ++round) {
    a.show_step(1);
    a.show_step(2);
  }
  // A copy of the handle, taken while the Destination page is still shown; it keeps the old
  // variable's name after the page has gone.
  const tk::Var old_path_var = a.path_var;
  a.show_step(1);
  // The selector's and the shown page's own; nothing of the pages left.
  EXPECT_EQ(interp().call({"lsort", interp().call({"info", "vars", "::velmora_var*"})}).str(),
            interp().call({"lsort", tk::Obj::list({a.lang_var.name(), a.agree_var.name()})}).str());
  EXPECT_THROW(old_path_var.get(), tk::Error);  // the left page's handle names nothing
}

// Each refused Next adds one recorded box. The counts 1, 2 and 3 therefore also show that the
// accepted Next, after the second tick, opened none.
TEST(Terms, NextNeedsTheTickAndEveryRebuildClearsIt) {
  InstallerApp& a = app();
  watch_boxes();
  press(a.next_btn);
  press(a.next_btn);  // not ticked
  EXPECT_EQ(a.current_step, 1);
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].title, "Aviso");
  EXPECT_EQ(boxes()[0].message, "Você deve concordar com os termos antes de continuar.");
  EXPECT_EQ(boxes()[0].icon, "::tk::icons::warning");

  press(page_widget(2));  // tick
  EXPECT_TRUE(a.agree_var.get_bool());
  // The name is kept because a rebuilt page gets a new variable; comparing names tells a fresh
  // unticked box from an old one that was reset.
  const std::string ticked_var = a.agree_var.name();
  select_language(kEn);  // rebuild in English, unticked
  EXPECT_NE(a.agree_var.name(), ticked_var);
  EXPECT_FALSE(a.agree_var.get_bool());
  EXPECT_EQ(text_of(page_widget(0)), "Terms of Use");
  press(a.next_btn);
  EXPECT_EQ(a.current_step, 1);
  ASSERT_EQ(boxes().size(), 2u);
  EXPECT_EQ(boxes()[1].title, "Warning");
  EXPECT_EQ(boxes()[1].message, "You must agree to the terms before continuing.");

  press(page_widget(2));
  press(a.next_btn);
  EXPECT_EQ(a.current_step, 2);
  press(a.back_btn);  // back to Terms: a fresh, unticked page
  EXPECT_EQ(a.current_step, 1);
  EXPECT_FALSE(a.agree_var.get_bool());
  press(a.next_btn);
  EXPECT_EQ(a.current_step, 1);
  EXPECT_EQ(boxes().size(), 3u);
}

TEST(Navigation, BackAndNextOnEveryStep) {
  InstallerApp& a = app();
  watch_boxes();
  struct Step {
    int step;
    const char* back;
    const char* next;
    int after_next;
    int after_back;
  };
  // Without a destination the Installation page (reached by Next on Download
  // or Back on Summary) sends the user to Destination.
  const Step table[] = {{0, "disabled", "normal", 1, 0},
                        {1, "normal", "normal", 2, 0},
                        {2, "normal", "normal", 3, 1},
                        {3, "normal", "normal", 2, 2},
                        {5, "normal", "disabled", 5, 2}};
  for (const Step& row : table) {
    SCOPED_TRACE(row.step);
    a.show_step(row.step);
    EXPECT_EQ(option(a.back_btn, "-state"), row.back);
    EXPECT_EQ(option(a.next_btn, "-state"), row.next);
    for (std::size_t i = 0; i < a.steps_labels.size(); ++i)
      EXPECT_EQ(option(a.steps_labels[i], "-bg"), static_cast<int>(i) == row.step ? "#c9daf8" : "#e6e6e6");
    // Without the tick Next would be refused and the step would stay at 1 instead of the expected
    // 2.
    if (row.step == 1) press(page_widget(2));
    // The operation is called directly because invoking a disabled button, such as Next on step 5,
    // would never reach it.
    a.next_step();
    EXPECT_EQ(a.current_step, row.after_next);
    // Next may have moved to another step, so the row's step is shown again before Back is tried.
    a.show_step(row.step);
    a.prev_step();
    EXPECT_EQ(a.current_step, row.after_back);
  }
  // Disabled buttons' operations called directly do nothing at the ends.
  a.show_step(0);
  a.prev_step();
  EXPECT_EQ(a.current_step, 0);
}

TEST(Destination, ChooserSetsThePathAndNothingElseDoes) {
  InstallerApp& a = app();
  a.show_step(2);
  EXPECT_EQ(child_classes(a.content), (std::vector<std::string>{"Label", "TEntry", "TButton"}));
  EXPECT_EQ(a.path_var.get().str(), "");
  const tk::Widget entry = page_widget(1);
  const tk::Widget choose = page_widget(2);
  EXPECT_EQ(text_of(choose), "Escolher pasta...");

  // A typed path is shown, never taken.
  entry.call({"insert", 0, "/typed/path"});
  EXPECT_EQ(a.path_var.get().str(), "/typed/path");
  EXPECT_EQ(*a.install_path.load(), "");

  // The name is full of characters Tcl treats specially: spaces, $, brackets, braces, quotes and a
  // backslash. A path pasted into a script instead of passed as one value would be split or
  // substituted. The slash makes it two nested folders.
  const FreshFolder folder("a b/$HOME [exit] {x} \"q\" \\ é");
  const fs::path& awkward = folder.path();
  answer_chooser(awkward.string());
  press(choose);
  EXPECT_EQ(*a.install_path.load(), awkward.string());
  EXPECT_EQ(a.path_var.get().native_path(), awkward.string());

  answer_chooser("");  // cancelled: nothing changes
  press(choose);
  EXPECT_EQ(*a.install_path.load(), awkward.string());
  EXPECT_EQ(entry.call({"get"}).native_path(), awkward.string());

  a.show_step(1);
  // The previous page's variable went with that page, so the text shown now has to come from the
  // path the application stored.
  a.show_step(2);  // a new page shows the chosen folder
  EXPECT_EQ(page_widget(1).call({"get"}).native_path(), awkward.string());
}

TEST(Handles, StaleHandlesMeetTheToolkitsError) {
  InstallerApp& a = app();
  a.show_step(1);
  // Held by value across the rebuild on purpose: showing step 1 again destroys this check button,
  // and Tk removes a widget's command together with the widget.
  const tk::Widget old_box = page_widget(2);
  const std::string old_var = a.agree_var.name();
  a.show_step(1);
  EXPECT_NE(page_widget(2).path(), old_box.path());  // paths are never reused
  EXPECT_NE(a.agree_var.name(), old_var);
  try {
    old_box.configure({"-text", "x"});
    // Reached only when configure does not throw, so a silent success counts as a failure.
    FAIL() << "a destroyed widget took a change";
  } catch (const tk::Error& e) {
    EXPECT_NE(std::string(e.what()).find("invalid command name"), std::string::npos) << e.what();
  }
}

TEST(Handlers, AFailingHandlerIsReportedOnStderrAndTheLoopGoesOn) {
  InstallerApp& a = app();
  TextTable broken = language_table("pt");
  broken.erase("terms_title");
  T.store(&broken);
  testing::internal::CaptureStderr();
  // Runs the press from a timer, so the error surfaces inside the event loop as it would for a
  // real click. Invoking the button from here would hand the error back to the test instead.
  interp().call({"after", 0, a.next_btn.path() + " invoke"});
  pump_for(0.2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("KeyError: 'terms_title'"), std::string::npos) << err;
  EXPECT_NE(err.find("invoke"), std::string::npos) << "no trace: " << err;
  // The step number had already changed when the page's title lookup failed, so it reads 1
  // although the page is incomplete.
  EXPECT_EQ(a.current_step, 1);  // the rebuild stopped where it failed
  EXPECT_FALSE(box_open());      // no dialog for the error
  T.store(&language_table("pt"));
  // A press that works after the failure shows that the window still responds and can leave the
  // half-built page.
  press(a.back_btn);
  EXPECT_EQ(a.current_step, 0);
}

}  // namespace
}  // namespace velmora
