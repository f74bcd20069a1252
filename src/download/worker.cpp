#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "download/download_list.h"
#include "download/libcurl_loader.h"
#include "download/wall_clock.h"
#include "wizard/catalogue.h"
#include "wizard/installer_app.h"

namespace velmora {

namespace {

// What escapes a background thread ends that thread only, and is told on stderr.
template <class Body>
void run_thread_body(const char* name, Body&& body) {
  try {
    body();
  } catch (const tk::Error& e) {
    std::fprintf(stderr, "%s stopped: %s\n%s\n", name, e.what(), e.trace().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s stopped: %s\n", name, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s stopped: unknown exception\n", name);
  }
  std::fflush(stderr);
}

}  // namespace

void InstallerApp::start_downloads() {
  if (worker_running_.load()) return;  // one worker at a time; a second press changes nothing
  if (install_path.load()->empty()) {
    tk::message_box(interp(), "warning", tr("warn_title"), tr("warn_select_install_folder"));
    return;
  }
  libcurl();  // loaded and started before the worker, the first thread to use it
  download_btn.configure({"-state", "disabled"});
  next_btn.configure({"-state", "disabled"});
  worker_running_.store(true);
  try {
    std::thread([this] {
      run_thread_body("download worker", [this] { download_files_sequence(); });
      worker_running_.store(false);
    }).detach();
  } catch (...) {
    worker_running_.store(false);
    throw;
  }
}

void InstallerApp::download_files_sequence() {
  const auto destination = install_path.load();
  const std::string samples_folder = join_path({*destination, LIB_NAME, SAMPLES_SUBFOLDER});
  const std::string instruments_folder = join_path({*destination, LIB_NAME, INSTRUMENTS_SUBFOLDER});
  std::filesystem::create_directories(samples_folder);
  std::filesystem::create_directories(instruments_folder);
  const int total_files = static_cast<int>(download_list.size());
  const double start_global = wall_clock();
  bool failed = false;

  for (int i = 0; i < total_files; ++i) {
    const DownloadEntry& entry = download_list[static_cast<std::size_t>(i)];
    const std::string& current = entry.name;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    stop_animation.store(stop);
    tk::Widget status;
    ui_.perform([&] { status = download_info; });
    std::thread([this, status, base = tr("download_title"), stop] {
      run_thread_body("busy animation", [&] { animate_text(status, base, stop); });
    }).detach();

    const std::string percent_text = fill(tr("progress_percent_template"), fmt::arg("percent", 0));
    const std::string total_text =
        fill(tr("progress_total_template"), fmt::arg("percent", truncate(static_cast<double>(i) / total_files * 100)));
    ui_.perform([&] {
      progress.configure({"-value", 0});
      file_label.configure({"-text", current});
      progress_percent.configure({"-text", percent_text});
      global_label.configure({"-text", total_text});
      tk::flush_idle_tasks();
    });
    const std::string dest = is_root_file(current)
                                 ? join_path({*install_path.load(), LIB_NAME, current})
                                 : join_path({samples_folder, current});

    // From here on the file's animation is stopped however the file ends.
    struct StopOnExit {
      StopSignal& signal;
      ~StopOnExit() { signal->store(true); }
    } stop_on_exit{stop};
    try {
      download_file(entry.url, dest, start_global, i, total_files, current);
    } catch (const std::exception& e) {
      failed = true;
      const std::string message = fill(tr("download_error_msg"), fmt::arg("filename", current),
                                       fmt::arg("error", std::string_view(e.what())));
      const std::string& title = tr("download_error_title");
      ui_.perform([&] { tk::message_box(interp(), "error", title, message); });
    }
  }

  const std::string& empty = tr("empty");
  const std::string total_text = fill(tr("progress_total_template"), fmt::arg("percent", 100));
  const std::string* all_done = failed ? nullptr : &tr("download_all_done");
  ui_.perform([&] {
    if (all_done) download_info.configure({"-text", *all_done});
    file_label.configure({"-text", empty});
    progress_percent.configure({"-text", empty});
    time_label.configure({"-text", empty});
    global_label.configure({"-text", total_text});
    next_btn.configure({"-state", "normal"});
  });
  if (!failed) {
    const std::string& title = tr("info_completed_title");
    const std::string& message = tr("info_all_files_downloaded");
    ui_.perform([&] { tk::message_box(interp(), "info", title, message); });
  }
}

void InstallerApp::animate_text(tk::Widget label, std::string base_text, StopSignal stop) {
  int dots = 0;
  std::string shown;
  while (!stop->load()) {
    shown.assign(base_text).append(static_cast<std::size_t>(dots), '.');
    try {
      // Checked again where it is performed: a stopped animation never writes.
      ui_.perform([&] {
        if (!stop->load()) label.configure({"-text", shown});
      });
    } catch (const tk::Error&) {
      return;  // its label is gone with the page
    }
    dots = (dots + 1) % 4;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

}  // namespace velmora
