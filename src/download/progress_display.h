// The Download page's progress display, refreshed after each piece of a file.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "toolkit/tk.h"

namespace velmora {

class InstallerApp;

class ProgressDisplay {
 public:
  ProgressDisplay(InstallerApp& app, double start_global, int current_index, int total_files);

  // Works out percent, speed, time left and the overall percent, and hands the
  // changes and the redraw to the UI thread as one hand-over; a failed change
  // (the page is gone) throws the toolkit's error.
  void refresh(std::int64_t downloaded, std::int64_t total, double start_time);

 private:
  InstallerApp& app_;
  double start_global_;
  int current_index_;
  int total_files_;
  // Refilled at each refresh, so their memory is reused.
  fmt::memory_buffer percent_text_, time_text_, global_text_;
  // Most pieces change only the speed figure: the rest is left as it stands.
  tk::OptionSetter bar_{"-value"}, percent_{"-text"}, time_{"-text"}, global_{"-text"};
};

}  // namespace velmora
