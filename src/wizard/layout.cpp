/*
 * Builds the parts of the window that outlast page changes (step sidebar, content frame, button
 * row and language selector) and switches their language. A choice in the selector runs
 * on_lang_selected, which turns the shown text into a code for set_language. That publishes the
 * new text table in T, relabels the lasting widgets in place and has show_step rebuild the current
 * page. Both of these last steps read T, so the table must be stored before them.
 */
#include <array>
#include <string_view>

#include "wizard/catalogue.h"
#include "wizard/installer_app.h"

namespace velmora {

namespace {

// Entry i names the page that show_step(i) builds, so this order has to match the cases there.
constexpr std::array<std::string_view, 6> kStepKeys{
    "steps_introducao", "steps_condicoes",  "steps_destino",
    "steps_download",   "steps_instalacao", "steps_resumo"};

// The selector's text for each language, in selector order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kDisplayMap{{
    {"pt", "Português \U0001F1E7\U0001F1F7"},
    {"en", "English \U0001F1FA\U0001F1F8"},
    {"es", "Español \U0001F1EA\U0001F1F8"},
}};
constexpr std::string_view kDisplayFallback = "Português";

std::string_view display_text(std::string_view code) {
  for (const auto& [c, shown] : kDisplayMap)
    if (c == code) return shown;
  return kDisplayFallback;
}

}  // namespace

void InstallerApp::create_layout() {
  sidebar = root.child("frame", {"-width", 180, "-bg", "#e6e6e6"});
  sidebar.pack({"-side", "left", "-fill", "y"});

  steps.clear();
  // text() throws KeyError for a missing key, whereas the text_or() calls below fall back to a
  // default.
  for (std::string_view key : kStepKeys) steps.push_back(text(*T.load(), key));

  steps_labels = {};
  for (const std::string& title : steps) {
    tk::Widget label =
        sidebar.child("label", {"-text", title, "-anchor", "w", "-padx", 10, "-pady", 5, "-bg",
                                "#e6e6e6", "-fg", "#333", "-font", tk::font("Segoe UI", 10)});
    label.pack({"-fill", "x"});
    steps_labels.push_back(label);
  }

  content = root.child("frame", {"-bg", "white"});
  content.pack({"-side", "right", "-expand", 1, "-fill", "both"});

  bottom_frame = root.child("frame", {"-bg", "#f0f0f0"});
  bottom_frame.place({"-relx", 0.577, "-rely", 0.93, "-anchor", "s"});

  const TextTable& table = *T.load();
  // Only a placeholder caption: update_static_texts, called at the end, sets the real ones.
  const std::string provisional = text_or(table, "ok", "OK");
  back_btn = bottom_frame.child("ttk::button", {"-text", provisional, "-command", commands_.prev_step});
  back_btn.grid({"-row", 0, "-column", 0, "-padx", 10});
  next_btn = bottom_frame.child("ttk::button", {"-text", provisional, "-command", commands_.next_step});
  next_btn.grid({"-row", 0, "-column", 1, "-padx", 10});
  cancel_btn = bottom_frame.child(
      "ttk::button", {"-text", text_or(table, "close", "Fechar"), "-command", commands_.quit});
  cancel_btn.grid({"-row", 0, "-column", 2, "-padx", 10});

  lang_var = tk::Var(interp(), tk::Obj(lang));
  lang_combo = root.child("ttk::combobox",
                          {"-width", 13, "-state", "readonly", "-textvariable", lang_var.name()});
  lang_combo.configure({"-values", tk::Obj::list({kDisplayMap[0].second, kDisplayMap[1].second,
                                                  kDisplayMap[2].second})});
  lang_combo.place({"-relx", 0.98, "-rely", 0.01, "-anchor", "ne"});
  lang_combo.call({"set", display_text(lang)});
  interp().call({"bind", lang_combo.path(), "<<ComboboxSelected>>", commands_.lang_selected});

  update_static_texts();
}

void InstallerApp::update_static_texts() {
  interp().call({"wm", "title", root.path(), text_or(*T.load(), "app_title", "Installer")});
  // Labels and keys are paired by index; a missing key leaves the label's present text.
  for (std::size_t i = 0; i < steps_labels.size() && i < kStepKeys.size(); ++i) {
    const tk::Widget& label = steps_labels[i];
    label.configure({"-text", text_or(*T.load(), kStepKeys[i], label.cget("-text").str())});
  }
  // Back and Next fall back twice: their own key, then "ok", then the literal OK.
  auto ok = [] { return text_or(*T.load(), "ok", "OK"); };
  back_btn.configure({"-text", text_or(*T.load(), "steps_back_btn", ok())});
  next_btn.configure({"-text", text_or(*T.load(), "steps_next_btn", ok())});
  cancel_btn.configure({"-text", text_or(*T.load(), "steps_cancel_btn", "Fechar")});
}

void InstallerApp::on_lang_selected() {
  const std::string shown = lang_combo.call({"get"}).str();
  // Stays Portuguese when the shown text matches no entry in kDisplayMap.
  std::string code = "pt";
  for (const auto& [c, text] : kDisplayMap)
    if (text == shown) code = c;
  set_language(code);
}

void InstallerApp::set_language(const std::string& code) {
  lang = code;
  T.store(&language_table(lang));
  try {
    lang_combo.call({"set", display_text(lang)});
  } catch (const std::exception&) {
    // The selector's text is cosmetic; the switch goes on without it.
  }
  update_static_texts();
  // Replaces the page's widgets and their member handles, so a running download carries on in the
  // new ones.
  show_step(current_step);
}

}  // namespace velmora
