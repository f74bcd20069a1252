// The built-in text catalogue and the current language.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmora {

// One text, or for `terms_lines` a list of lines.
using TextValue = std::variant<std::string, std::vector<std::string>>;
using TextTable = std::map<std::string, TextValue, std::less<>>;
// Language code to table, in the order "pt", "en", "es".
using Catalogue = std::vector<std::pair<std::string, TextTable>>;

// A strict look-up that found no such text.
class KeyError : public std::out_of_range {
 public:
  explicit KeyError(std::string_view key)
      : std::out_of_range("KeyError: '" + std::string(key) + "'") {}
};

extern const Catalogue LANG_TEXTS;

// Code of the current language; read and written on the UI thread only.
extern std::string lang;
// The current language's table. Tables never change, so threads share them
// through this one atomic pointer: a reader sees the old or the new table.
extern std::atomic<const TextTable*> T;

const TextTable& language_table(std::string_view code);  // strict
const std::string& text(const TextTable& table, std::string_view key);  // strict
std::string text_or(const TextTable& table, std::string_view key, std::string_view fallback);
const std::vector<std::string>& lines(const TextTable& table, std::string_view key);  // strict

// Strict look-up in the current table.
inline const std::string& tr(std::string_view key) { return text(*T.load(), key); }

// Fills a template's named placeholders; a placeholder without a value is an error.
template <class... Args>
std::string fill(std::string_view templ, const Args&... args) {
  return fmt::vformat(templ, fmt::make_format_args(args...));
}
template <class... Args>
void fill_into(fmt::memory_buffer& out, std::string_view templ, const Args&... args) {
  out.clear();
  fmt::vformat_to(fmt::appender(out), templ, fmt::make_format_args(args...));
}

}  // namespace velmora
