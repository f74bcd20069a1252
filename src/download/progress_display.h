// The Download page's progress display, refreshed after each piece of a file.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "toolkit/tk.h"

namespace velmora {

class InstallerApp;

// The progress widgets of the Download page as the download last set them.
// Touched inside hand-overs only, so its Tcl objects live and die on the UI
// thread; the worker's own changes at each file's start go through it too,
// or it would skip a value the widget no longer shows.
struct ProgressSetters {
  tk::OptionSetter bar{"-value"}, percent{"-text"}, time{"-text"}, global{"-text"};
};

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
};

}  // namespace velmora
