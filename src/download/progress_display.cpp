#include "download/progress_display.h"

#include <stdexcept>

#include "download/wall_clock.h"
#include "wizard/catalogue.h"
#include "wizard/installer_app.h"

namespace velmora {

namespace {
std::string_view view(const fmt::memory_buffer& buffer) { return {buffer.data(), buffer.size()}; }
}  // namespace

ProgressDisplay::ProgressDisplay(InstallerApp& app, double start_global, int current_index,
                                 int total_files)
    : app_(app), start_global_(start_global), current_index_(current_index), total_files_(total_files) {}

void ProgressDisplay::refresh(std::int64_t downloaded, std::int64_t total, double start_time) {
  // Division first, then truncation toward zero; nothing is clamped.
  const long long percent = truncate(static_cast<double>(downloaded) / static_cast<double>(total) * 100);
  fill_into(percent_text_, tr("progress_percent_template"), fmt::arg("percent", percent));
  const double elapsed = wall_clock() - start_time;
  const double elapsed_global = wall_clock() - start_global_;
  const double speed = elapsed > 0 ? (static_cast<double>(downloaded) / 1048576) / elapsed : 0;
  const double progress_total = current_index_ + static_cast<double>(percent) / 100;
  const bool totals = progress_total > 0;
  if (totals) {
    const double remaining = elapsed_global / progress_total * (total_files_ - progress_total);
    fill_into(time_text_, tr("time_label_template"), fmt::arg("speed", speed),
              fmt::arg("time", InstallerApp::format_time(remaining)));
    fill_into(global_text_, tr("progress_total_template"),
              fmt::arg("percent", truncate(progress_total / total_files_ * 100)));
  }
  app_.ui_thread().perform([&] {
    // Most pieces change only the speed figure: the rest is left as it stands.
    ProgressSetters& shown = app_.progress_setters();
    try {
      shown.bar.set(app_.progress, percent);
      shown.percent.set(app_.progress_percent, view(percent_text_));
      if (totals) {
        shown.time.set(app_.time_label, view(time_text_));
        shown.global.set(app_.global_label, view(global_text_));
      }
    } catch (const tk::Error&) {
      // The page goes as a whole: no bar, no page. Said so rather than in
      // the toolkit's words about a command name.
      if (!app_.progress.exists())
        throw std::runtime_error("the download was stopped because its page was closed");
      throw;
    }
    tk::flush_idle_tasks();
  });
}

}  // namespace velmora
