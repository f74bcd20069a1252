/*
 * Runs a download from the press of Start to the closing message box. start_downloads makes its
 * checks, disables the buttons and launches one detached worker, which locks the library folder,
 * then fetches the list's entries in order. Worker and animation threads touch widgets only inside
 * ui_.perform. Each file gets its own animation thread, ended through a shared flag.
 * worker_running_ stays set until the worker's last hand-over, while start_held_ may be dropped
 * earlier, along with the buttons' release.
 */
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "download/download_list.h"
#include "download/folder_lock.h"
#include "download/libcurl_loader.h"
#include "download/wall_clock.h"
#include "wizard/catalogue.h"
#include "wizard/installer_app.h"

namespace velmora {

namespace {

// What escapes a background thread ends that thread only, and is told on stderr.
template <class Body>
void run_thread_body(const char* name, Body&& body) {
  // An exception leaving a std::thread's function would call std::terminate and take the whole
  // program down, so even what is no std::exception is caught here.
  try {
    body();
  } catch (...) {
    const tk::Failure failure = tk::current_failure();
    std::fprintf(stderr, "%s stopped: %s\n", name, failure.message.c_str());
    if (!failure.trace.empty()) std::fprintf(stderr, "%s\n", failure.trace.c_str());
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
  try {
    // Done before the buttons are disabled, so a failed load leaves the page as it was and Start
    // can be pressed again.
    libcurl();  // loaded and started before the worker, the first thread to use it
  } catch (const std::exception& e) {
    tk::message_box(interp(), "error", tr("download_error_title"), e.what());
    return;
  }
  download_btn.configure({"-state", "disabled"});
  next_btn.configure({"-state", "disabled"});
  // Set before the thread exists: a worker that ends at once must find the flags already set, or
  // its clearing of them would be overwritten.
  worker_running_.store(true);
  start_held_ = true;
  try {
    std::thread([this] {
      run_thread_body("download worker", [this] { download_files_sequence(); });
      // Reached however the sequence ends, since run_thread_body swallows what it throws.
      ui_.perform([this] { worker_ended(); });
    }).detach();
  } catch (...) {
    // With no thread there is no worker_ended to clear these, and every later press would return
    // at the first check.
    worker_running_.store(false);
    start_held_ = false;
    throw;
  }
}

void InstallerApp::give_buttons_back() {
  start_held_ = false;
  if (current_step != 3) return;  // another page has set them for itself
  try {
    download_btn.configure({"-state", "normal"});
    next_btn.configure({"-state", "normal"});
  } catch (const std::exception&) {
    // Only their look is lost; the run has ended either way.
  }
}

void InstallerApp::worker_ended() {
  // A run broken off leaves Start and Next as they are: only a new build of
  // the Download page offers Start again.
  start_held_ = false;
  worker_running_.store(false);
}

void InstallerApp::download_files_sequence() {
  const auto destination = install_path.load();
  const std::string samples_folder = join_path({*destination, LIB_NAME, SAMPLES_SUBFOLDER});
  const std::string instruments_folder = join_path({*destination, LIB_NAME, INSTRUMENTS_SUBFOLDER});
  const std::string library_folder = join_path({*destination, LIB_NAME});
  // Declared outside the try so that the lock lasts until the function returns, past the last
  // file.
  std::optional<FolderLock> lock;
  try {
    std::filesystem::create_directories(samples_folder);
    std::filesystem::create_directories(instruments_folder);
    lock.emplace(library_folder);
  } catch (const std::exception& e) {
    const std::string message = fill(tr("download_error_msg"), fmt::arg("filename", library_folder),
                                     fmt::arg("error", std::string_view(e.what())));
    const std::string& title = tr("download_error_title");
    std::fprintf(stderr, "download not started: %s\n", e.what());
    std::fflush(stderr);
    ui_.perform([&] {
      tk::message_box(interp(), "error", title, message);
      give_buttons_back();
    });
    return;
  }
  const int total_files = static_cast<int>(download_list.size());
  const double start_global = wall_clock();
  bool failed = false;

  for (int i = 0; i < total_files; ++i) {
    const DownloadEntry& entry = download_list[static_cast<std::size_t>(i)];
    const std::string& current = entry.name;
    // A fresh flag for each file: the previous animation may still be in its half-second sleep,
    // and resetting a shared flag to false would revive it.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    stop_animation.store(stop);
    tk::Widget status;
    // The next statement needs status filled in, so perform must have run the lambda by the time
    // it returns; the hand-overs that capture locals by reference rest on the same.
    ui_.perform([&] { status = download_info; });
    // Everything is captured by value because the detached thread can outlive this pass of the
    // loop.
    std::thread([this, status, base = tr("download_title"), stop] {
      run_thread_body("busy animation", [&] { animate_text(status, base, stop); });
    }).detach();

    const std::string percent_text = fill(tr("progress_percent_template"), fmt::arg("percent", 0));
    // Counts only the files already gone through: for i = 2 of 3, 66.67 is cut to 66. An empty
    // list never gets here, so nothing divides by zero.
    const std::string total_text =
        fill(tr("progress_total_template"), fmt::arg("percent", truncate(static_cast<double>(i) / total_files * 100)));
    ui_.perform([&] {
      progress_setters_.bar.set(progress, 0);
      file_label.configure({"-text", current});
      progress_setters_.percent.set(progress_percent, percent_text);
      progress_setters_.global.set(global_label, total_text);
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
      // A failed file is reported and the loop goes on to the next; a toolkit error outside this
      // try, such as from the label changes above, leaves the function and ends the run.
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
  // Null after any failure: the title then keeps its last text and the closing box is left out,
  // while the overall figure goes to 100 either way.
  const std::string* all_done = failed ? nullptr : &tr("download_all_done");
  ui_.perform([&] {
    // The last file's flag is already set here, and animate_text checks it again on the UI thread,
    // so no late animation step overwrites this text.
    if (all_done) download_info.configure({"-text", *all_done});
    file_label.configure({"-text", empty});
    progress_setters_.percent.set(progress_percent, empty);
    progress_setters_.time.set(time_label, empty);
    progress_setters_.global.set(global_label, total_text);
    next_btn.configure({"-state", "normal"});
    start_held_ = false;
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
    // Runs 0, 1, 2, 3 and back to 0, a cycle of about two seconds.
    dots = (dots + 1) % 4;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

}  // namespace velmora
