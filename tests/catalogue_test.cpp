/*
 * Checks the text catalogue: that the three languages match in keys, that look-ups and fall-backs
 * behave, and that templates fill by name. Portuguese serves as the reference for the keys of the
 * other tables. The last test covers format_time, which gives times in the form the time template
 * shows.
 */
#include <gtest/gtest.h>

#include <set>

#include "wizard/catalogue.h"
#include "wizard/installer_app.h"

namespace velmora {
namespace {

// Sorted and without values, so two tables compare equal when their keys agree, whatever their
// order.
std::set<std::string> keys_of(const TextTable& table) {
  std::set<std::string> keys;
  for (const auto& [key, value] : table) keys.insert(key);
  return keys;
}

TEST(Catalogue, ThreeLanguagesWithTheSameKeys) {
  ASSERT_EQ(LANG_TEXTS.size(), 3u);
  EXPECT_EQ(LANG_TEXTS[0].first, "pt");
  EXPECT_EQ(LANG_TEXTS[1].first, "en");
  EXPECT_EQ(LANG_TEXTS[2].first, "es");
  const auto pt_keys = keys_of(LANG_TEXTS[0].second);
  EXPECT_EQ(pt_keys.size(), 36u);
  for (const auto& [code, table] : LANG_TEXTS) {
    // Comparing sets catches both a missing and an extra key; the streamed code tells which
    // language failed.
    EXPECT_EQ(keys_of(table), pt_keys) << code;
    EXPECT_EQ(lines(table, "terms_lines").size(), 5u) << code;
    EXPECT_EQ(text(table, "app_title"), "Velmora Installer") << code;
    EXPECT_EQ(text(table, "empty"), "") << code;
  }
}

TEST(Catalogue, TextsThatAreEasyToGetWrong) {
  const auto& es = language_table("es");
  EXPECT_EQ(text(es, "start_download"), "Iniciar Download");
  EXPECT_EQ(text(es, "info_all_files_downloaded"), "Todos los archivos se han descargado con éxito!");
  EXPECT_EQ(text(es, "download_all_done"), "\u2705 ¡Todos los archivos se han descargado con éxito!");
  EXPECT_EQ(text(language_table("en"), "time_label_template"),
            "Speed: {speed:.2f} MB/s  |  Time left: {time}");
  EXPECT_EQ(text(language_table("pt"), "choose_folder"), "Escolher pasta...");
  EXPECT_EQ(lines(language_table("pt"), "terms_lines")[4],
            "5. O uso implica na aceitação total destes termos.");
}

TEST(Catalogue, StrictLookUpsAndFallBacks) {
  const auto& pt = language_table("pt");
  EXPECT_THROW(text(pt, "no_such_key"), KeyError);
  EXPECT_THROW(lines(pt, "no_such_key"), KeyError);
  EXPECT_THROW(language_table("fr"), KeyError);
  // The key exists but holds a list of lines, so the text look-up has to refuse it.
  EXPECT_THROW(text(pt, "terms_lines"), std::exception);
  EXPECT_EQ(text_or(pt, "no_such_key", "Installer"), "Installer");
  EXPECT_EQ(text_or(pt, "steps_back_btn", "OK"), "Voltar");
}

TEST(Templates, FillByName) {
  const auto& en = language_table("en");
  struct Case {
    double speed;
    const char* time;
    const char* expected;
  } cases[] = {
      {0, "0s", "Speed: 0.00 MB/s  |  Time left: 0s"},
      {1.5, "1m 0s", "Speed: 1.50 MB/s  |  Time left: 1m 0s"},
      {12.345678, "25h 1m", "Speed: 12.35 MB/s  |  Time left: 25h 1m"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fill(text(en, "time_label_template"), fmt::arg("speed", c.speed), fmt::arg("time", c.time)),
              c.expected);
  EXPECT_EQ(fill(text(en, "progress_total_template"), fmt::arg("percent", 0)), "Total progress: 0%");
  // Braces inside a value are copied as they are and not read as another placeholder, so an error
  // message may contain them.
  EXPECT_EQ(fill(text(en, "download_error_msg"), fmt::arg("filename", "C# Pad.ncw"),
                 fmt::arg("error", "{not a placeholder}")),
            "Failed to download C# Pad.ncw:\n{not a placeholder}");
  // A placeholder left without a value is an error, not an empty text.
  EXPECT_THROW(fill(text(en, "time_label_template"), fmt::arg("speed", 1.0)), fmt::format_error);
}

// Fractions are cut towards zero: 59.9 gives 59s and -3.7 gives -3s. From an hour on the seconds
// are dropped, so 90061 = 25 * 3600 + 61 gives 25h 1m. Negative values stay in seconds, as -7200
// shows, and NaN and both infinities give 0s.
TEST(FormatTime, Table) {
  struct Case {
    double s;
    const char* expected;
  } cases[] = {
      {59.9, "59s"},      {60, "1m 0s"},     {3599, "59m 59s"}, {3600, "1h 0m"},
      {90061, "25h 1m"},  {-0.5, "0s"},      {-3.7, "-3s"},     {-7200, "-7200s"},
      {std::nan(""), "0s"}, {HUGE_VAL, "0s"}, {-HUGE_VAL, "0s"}, {0, "0s"},
  };
  for (const Case& c : cases) EXPECT_EQ(InstallerApp::format_time(c.s), c.expected) << c.s;
}

}  // namespace
}  // namespace velmora
