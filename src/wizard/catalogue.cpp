/*
 * Holds the installer's texts in Portuguese, English and Spanish and looks them up by key. The
 * tables are built once, during static initialisation, and stay constant, so references into them
 * last as long as the program's static data. language_table picks a table by its code; text,
 * text_or and lines read from whichever table they are given, while tr in the header reads from
 * the one T points to. T starts null and tr follows it unchecked, so a table must be stored there
 * before the first tr call.
 */
#include "wizard/catalogue.h"

namespace velmora {

namespace {

using Lines = std::vector<std::string>;

// The three tables hold the same keys, and a key added to one belongs in the others too: the
// strict look-ups do not fall back to another language, so a gap shows up as a KeyError only while
// that language is in use. Placeholder names such as {filename} and {time} must stay the same in
// each translation, because fill matches them by name.
TextTable portuguese() {
  return {
      {"app_title", "Velmora Installer"},
      {"steps_introducao", "Introdução"},
      {"steps_condicoes", "Condições"},
      {"steps_destino", "Destino"},
      {"steps_download", "Download"},
      {"steps_instalacao", "Instalação"},
      {"steps_resumo", "Resumo"},
      {"steps_back_btn", "Voltar"},
      {"steps_next_btn", "Avançar"},
      {"steps_cancel_btn", "Cancelar"},
      {"welcome", "Bem-vindo ao instalador da Velmora v1.0.3"},
      {"terms_title", "Condições de Uso"},
      {"terms_lines", Lines{"1. Este software é licenciado, não vendido.",
                            "2. É proibida a redistribuição sem autorização.",
                            "3. O uso é restrito à licença adquirida.",
                            "4. A modificação ou engenharia reversa é proibida.",
                            "5. O uso implica na aceitação total destes termos."}},
      {"agree_terms", "Concordo com os termos de uso"},
      {"destination_label", "Destino de instalação:"},
      {"choose_folder", "Escolher pasta..."},
      {"download_title", "Baixando arquivos da biblioteca"},
      {"download_ready", "Pronto para iniciar o download."},
      {"start_download", "Iniciar Download"},
      {"progress_total_template", "Progresso total: {percent}%"},
      {"progress_percent_template", "{percent}%"},
      {"time_label_template", "Velocidade: {speed:.2f} MB/s  |  Tempo restante: {time}"},
      {"download_all_done", "✅ Todos os arquivos foram baixados com sucesso!"},
      {"download_error_title", "Erro de download"},
      {"download_error_msg", "Falha ao baixar {filename}:\n{error}"},
      {"invalid_file_title", "Arquivo inválido"},
      {"installing_label", "Instalando arquivos..."},
      {"summary_title", "Instalação concluída com sucesso!"},
      {"warn_title", "Aviso"},
      {"warn_select_install_folder", "Selecione primeiro a pasta de instalação."},
      {"warn_must_accept_terms", "Você deve concordar com os termos antes de continuar."},
      {"info_completed_title", "Concluído"},
      {"info_all_files_downloaded", "Todos os arquivos foram baixados com sucesso!"},
      {"ok", "OK"},
      {"close", "Fechar"},
      {"empty", ""},
  };
}

// In time_label_template, {speed:.2f} needs a floating-point value and rounds it to two decimals,
// so 3.14159 reads "Speed: 3.14 MB/s". An integer there makes fmt throw when the template is
// filled.
TextTable english() {
  return {
      {"app_title", "Velmora Installer"},
      {"steps_introducao", "Introduction"},
      {"steps_condicoes", "Terms"},
      {"steps_destino", "Destination"},
      {"steps_download", "Download"},
      {"steps_instalacao", "Installation"},
      {"steps_resumo", "Summary"},
      {"steps_back_btn", "Back"},
      {"steps_next_btn", "Next"},
      {"steps_cancel_btn", "Cancel"},
      {"welcome", "Welcome to the Velmora v1.0.3 installer"},
      {"terms_title", "Terms of Use"},
      {"terms_lines", Lines{"1. This software is licensed, not sold.",
                            "2. Redistribution without authorization is prohibited.",
                            "3. Use is restricted to the purchased license.",
                            "4. Modification or reverse engineering is prohibited.",
                            "5. Use implies full acceptance of these terms."}},
      {"agree_terms", "I agree to the terms of use"},
      {"destination_label", "Installation destination:"},
      {"choose_folder", "Choose folder..."},
      {"download_title", "Downloading library files"},
      {"download_ready", "Ready to start the download."},
      {"start_download", "Start Download"},
      {"progress_total_template", "Total progress: {percent}%"},
      {"progress_percent_template", "{percent}%"},
      {"time_label_template", "Speed: {speed:.2f} MB/s  |  Time left: {time}"},
      {"download_all_done", "✅ All files have been downloaded successfully!"},
      {"download_error_title", "Download error"},
      {"download_error_msg", "Failed to download {filename}:\n{error}"},
      {"invalid_file_title", "Invalid file"},
      {"installing_label", "Installing files..."},
      {"summary_title", "Installation completed successfully!"},
      {"warn_title", "Warning"},
      {"warn_select_install_folder", "Please select the installation folder first."},
      {"warn_must_accept_terms", "You must agree to the terms before continuing."},
      {"info_completed_title", "Completed"},
      {"info_all_files_downloaded", "All files have been downloaded successfully!"},
      {"ok", "OK"},
      {"close", "Close"},
      {"empty", ""},
  };
}

// terms_lines is written as Lines{...} so that the entry holds the list alternative of TextValue;
// the plain literals become single strings. It has to be read with lines, since text refuses it.
TextTable spanish() {
  return {
      {"app_title", "Velmora Installer"},
      {"steps_introducao", "Introducción"},
      {"steps_condicoes", "Condiciones"},
      {"steps_destino", "Destino"},
      {"steps_download", "Descarga"},
      {"steps_instalacao", "Instalación"},
      {"steps_resumo", "Resumen"},
      {"steps_back_btn", "Regresar"},
      {"steps_next_btn", "Siguiente"},
      {"steps_cancel_btn", "Cancelar"},
      {"welcome", "Bienvenido al instalador de Velmora v1.0.3"},
      {"terms_title", "Condiciones de uso"},
      {"terms_lines", Lines{"1. Este software está licenciado, no vendido.",
                            "2. Está prohibida la redistribución sin autorización.",
                            "3. El uso está restringido a la licencia adquirida.",
                            "4. La modificación o ingeniería inversa está prohibida.",
                            "5. El uso implica la aceptación total de estos términos."}},
      {"agree_terms", "Acepto los términos de uso"},
      {"destination_label", "Destino de instalación:"},
      {"choose_folder", "Elegir carpeta..."},
      {"download_title", "Descargando archivos de la biblioteca"},
      {"download_ready", "Listo para iniciar la descarga."},
      {"start_download", "Iniciar Download"},
      {"progress_total_template", "Progreso total: {percent}%"},
      {"progress_percent_template", "{percent}%"},
      {"time_label_template", "Velocidad: {speed:.2f} MB/s  |  Tiempo restante: {time}"},
      {"download_all_done", "✅ ¡Todos los archivos se han descargado con éxito!"},
      {"download_error_title", "Error de descarga"},
      {"download_error_msg", "Error al descargar {filename}:\n{error}"},
      {"invalid_file_title", "Archivo inválido"},
      {"installing_label", "Instalando archivos..."},
      {"summary_title", "¡Instalación completada con éxito!"},
      {"warn_title", "Aviso"},
      {"warn_select_install_folder", "Seleccione primero la carpeta de instalación."},
      {"warn_must_accept_terms", "Debe aceptar los términos antes de continuar."},
      {"info_completed_title", "Completado"},
      {"info_all_files_downloaded", "Todos los archivos se han descargado con éxito!"},
      {"ok", "OK"},
      {"close", "Cerrar"},
      {"empty", ""},
  };
}

}  // namespace

// Built at start-up, when the order between source files is not fixed, so static initialisers
// elsewhere must not rely on it.
const Catalogue LANG_TEXTS{{"pt", portuguese()}, {"en", english()}, {"es", spanish()}};

// This code and T are separate: changing the language means storing both the code here and the
// matching table in T. Setting this alone leaves tr on the old table.
std::string lang = "pt";
std::atomic<const TextTable*> T{nullptr};

// Compares the code exactly, so "en" yields the second table, while "EN" or "en_US" throws
// KeyError.
const TextTable& language_table(std::string_view code) {
  // Bound by reference: a copied pair would die with the loop and leave the returned reference
  // dangling.
  for (const auto& [name, table] : LANG_TEXTS)
    if (name == code) return table;
  throw KeyError(code);
}

// Tells two failures apart: an absent key throws KeyError, and a key that holds a list throws
// std::invalid_argument, which a handler for KeyError does not catch. The result refers into the
// table, so nothing is copied.
const std::string& text(const TextTable& table, std::string_view key) {
  auto it = table.find(key);
  if (it == table.end()) throw KeyError(key);
  if (const auto* value = std::get_if<std::string>(&it->second)) return *value;
  throw std::invalid_argument("text '" + std::string(key) + "' is a list of lines");
}

// An absent key and a list such as terms_lines both yield the fallback instead of an exception.
// The result is a copy, so it depends on neither the table nor the fallback's storage.
std::string text_or(const TextTable& table, std::string_view key, std::string_view fallback) {
  auto it = table.find(key);
  if (it != table.end())
    if (const auto* value = std::get_if<std::string>(&it->second)) return *value;
  return std::string(fallback);
}

// The counterpart of text for lists: "terms_lines" gives its five strings, while "ok", a single
// text, throws std::invalid_argument.
const std::vector<std::string>& lines(const TextTable& table, std::string_view key) {
  auto it = table.find(key);
  if (it == table.end()) throw KeyError(key);
  if (const auto* value = std::get_if<std::vector<std::string>>(&it->second)) return *value;
  throw std::invalid_argument("text '" + std::string(key) + "' is not a list of lines");
}

}  // namespace velmora
