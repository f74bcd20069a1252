// The wizard object: all of the installer's state but the current language.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "download/download_list.h"
#include "download/progress_display.h"
#include "toolkit/tk.h"
#include "toolkit/ui_thread.h"

namespace velmora {

// A text that one thread replaces while others read it: a reader always gets
// a whole value, old or new, never one changed in place.
class SharedText {
 public:
  SharedText() : value_(std::make_shared<const std::string>()) {}
  std::shared_ptr<const std::string> load() const { return value_.load(); }
  void store(std::string text) { value_.store(std::make_shared<const std::string>(std::move(text))); }

 private:
  std::atomic<std::shared_ptr<const std::string>> value_;
};

// One busy animation's stop signal; once set it stays set.
using StopSignal = std::shared_ptr<std::atomic<bool>>;

// How files are fetched. The shipped program keeps the defaults; tests give
// their own CA and shorter time-outs.
struct TransferOptions {
  std::string ca_file;         // empty: the system's CA bundle
  long connect_timeout_s = 30;
  long stall_time_s = 60;      // fail when under 1 KiB/s arrives over this long
};

class InstallerApp {
 public:
  explicit InstallerApp(tk::Widget root);
  InstallerApp(const InstallerApp&) = delete;
  InstallerApp& operator=(const InstallerApp&) = delete;

  void create_layout();
  void update_static_texts();
  void set_language(const std::string& code);
  void show_step(int index);
  void update_buttons_state();
  void start_downloads();
  void animate_text(tk::Widget label, std::string base_text, StopSignal stop);
  void download_files_sequence();
  void download_file(const std::string& url, const std::string& dest, double start_global,
                     int current_index, int total_files, const std::string& filename);
  static std::string format_time(double s);
  void next_step();
  void prev_step();
  void select_folder();
  void on_lang_selected();

  tk::Widget root;
  int current_step = 0;
  SharedText install_path;
  std::atomic<StopSignal> stop_animation;
  std::vector<tk::Widget> steps_labels;
  tk::Widget back_btn, next_btn, cancel_btn, lang_combo;
  tk::Widget sidebar;
  std::vector<std::string> steps;
  tk::Widget content, bottom_frame;
  tk::Var lang_var;
  tk::Var agree_var;
  tk::Var path_var;
  tk::Widget download_info, progress_frame, file_label, progress, progress_percent, global_label,
      time_label, download_btn;

  TransferOptions transfer_options;
  // What a run fetches: the library's list, or a test's own.
  std::span<const DownloadEntry> download_list{DOWNLOAD_FILES};

  // Where changes made off the UI thread are performed.
  tk::UiThread& ui_thread() { return ui_; }
  // On the UI thread only.
  ProgressSetters& progress_setters() { return progress_setters_; }

  // True from an accepted press of Start until that worker has ended.
  bool download_running() const { return worker_running_.load(); }

 private:
  tk::Interp& interp() const { return root.interp(); }
  void build_introduction();
  void build_terms();
  void build_destination();
  void build_download();
  void build_installation();
  void build_summary();

  // On the UI thread: when a run starts nothing, and when a worker has ended.
  void give_buttons_back();
  void worker_ended();

  tk::UiThread ui_;
  ProgressSetters progress_setters_;
  std::atomic<bool> worker_running_{false};
  // From an accepted press of Start until the run has ended or started
  // nothing; a Download page built meanwhile shows Start disabled. UI thread only.
  bool start_held_ = false;
  struct Commands {
    std::string prev_step, next_step, quit, lang_selected, select_folder, start_downloads;
  } commands_;
};

// The whole program: start-up, the event loop, the end of the process.
// `prepare` lets a test set its own list and CA before the loop runs.
[[noreturn]] void run_installer(const char* argv0,
                                const std::function<void(InstallerApp&)>& prepare = {});

}  // namespace velmora
