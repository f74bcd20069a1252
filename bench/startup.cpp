// Figure 9: launch to first mapped window, the installer beside wish with an
// empty window and wish building the installer's first page.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"

namespace velmora::bench {

namespace {

namespace fs = std::filesystem;

constexpr int kLaunches = 15;
constexpr const char* kWishTitle = "wish bench";
constexpr const char* kWishScript = "wm geometry . 720x480; wm title . {wish bench}\n";
// The installer's first page, widget for widget, built by wish itself: what
// Tk alone takes to show it. The script is ASCII, whatever the locale that
// wish reads it in: texts are escapes, and each flag is the surrogate pair
// that Tcl 8.6 holds it as (a \U escape becomes U+FFFD there).
constexpr const char* kWishPageTitle = "wish page bench";
constexpr const char* kWishPageScript = R"tcl(wm geometry . 720x480
wm resizable . 0 0
wm title . {wish page bench}
frame .s -width 180 -bg #e6e6e6
pack .s -side left -fill y
set n 0
foreach t [list "Introdu\u00e7\u00e3o" "Condi\u00e7\u00f5es" Destino Download "Instala\u00e7\u00e3o" Resumo] {
  pack [label .s.l[incr n] -text $t -anchor w -padx 10 -pady 5 -bg #e6e6e6 -fg #333 -font {{Segoe UI} 10}] -fill x
}
.s.l1 configure -bg #c9daf8 -fg black
frame .c -bg white
pack .c -side right -expand 1 -fill both
frame .b -bg #f0f0f0
place .b -relx 0.577 -rely 0.93 -anchor s
foreach i {0 1 2} t [list Voltar "Avan\u00e7ar" Cancelar] { grid [ttk::button .b.b$i -text $t] -row 0 -column $i -padx 10 }
.b.b0 configure -state disabled
set lang pt
ttk::combobox .combo -width 13 -state readonly -textvariable lang -values [list \
    "Portugu\u00eas \uD83C\uDDE7\uD83C\uDDF7" "English \uD83C\uDDFA\uD83C\uDDF8" "Espa\u00f1ol \uD83C\uDDEA\uD83C\uDDF8"]
place .combo -relx 0.98 -rely 0.01 -anchor ne
.combo set [lindex [.combo cget -values] 0]
pack [label .c.w -text "Bem-vindo ao instalador da Velmora v1.0.3" -font {{Segoe UI} 12 bold} -bg white] -pady 60
)tcl";

// Milliseconds from launch to the first mapped window, then the program is killed.
double launch_to_map_ms(MapWatch& watch, const std::vector<std::string>& argv, std::string_view title) {
  watch.discard_events();
  const auto start = Clock::now();
  Process process = Process::start(argv);
  const auto mapped = watch.wait_mapped(title, process.pid(), kLaunchTimeoutS);
  if (!mapped) fail(fmt::format("no window \"{}\" of {} within {} s", title, argv[0], kLaunchTimeoutS));
  process.kill_now();
  return seconds_between(start, *mapped) * 1e3;
}

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  if (!out) fail(fmt::format("cannot write {}", path.string()));
}

}  // namespace

void measure_start_up(MapWatch& watch, const std::string& work) {
  const fs::path script = fs::path(work) / "empty.tcl";
  write_file(script, kWishScript);
  const fs::path page_script = fs::path(work) / "page.tcl";
  write_file(page_script, kWishPageScript);

  std::vector<double> installer_ms, wish_ms, wish_page_ms;
  fmt::print("9. Start-up: launch to first mapped window, {} launches each, alternated\n", kLaunches);
  std::fflush(stdout);
  for (int i = 0; i < kLaunches; ++i) {
    std::fprintf(stderr, "launch %d of %d...\n", i + 1, kLaunches);
    // Each goes first in turn, so none always follows another.
    const std::function<void()> launches[] = {
        [&] { installer_ms.push_back(launch_to_map_ms(watch, {VELMORA_INSTALLER_EXE}, kInstallerTitle)); },
        [&] { wish_ms.push_back(launch_to_map_ms(watch, {"wish", script.string()}, kWishTitle)); },
        [&] { wish_page_ms.push_back(launch_to_map_ms(watch, {"wish", page_script.string()}, kWishPageTitle)); },
    };
    for (int k = 0; k < 3; ++k) launches[(i + k) % 3]();
  }
  fmt::print("   velmora-installer runs: {} ms\n", joined(installer_ms, "{:.1f}"));
  fmt::print("   velmora-installer start-up, median of {}: {:.1f} ms\n", kLaunches, median(installer_ms));
  fmt::print("   wish (empty 720x480 window) runs: {} ms\n", joined(wish_ms, "{:.1f}"));
  fmt::print("   wish start-up, median of {}: {:.1f} ms\n", kLaunches, median(wish_ms));
  fmt::print("   ratio installer/wish: {:.3f}\n", median(installer_ms) / median(wish_ms));
  fmt::print("   wish building the installer's first page runs: {} ms\n", joined(wish_page_ms, "{:.1f}"));
  fmt::print("   wish with that page, median of {}: {:.1f} ms\n", kLaunches, median(wish_page_ms));
  fmt::print("   ratio wish with the page/empty wish: {:.3f}; installer/wish with the page: {:.3f}\n",
             median(wish_page_ms) / median(wish_ms), median(installer_ms) / median(wish_page_ms));
  // Launch times here fall into two groups a good 20 ms apart; the fastest of
  // each program is steadier than its median.
  const auto fastest = [](const std::vector<double>& ms) { return *std::min_element(ms.begin(), ms.end()); };
  fmt::print("   fastest: installer {:.1f} ms, wish {:.1f} ms, wish with the page {:.1f} ms; "
             "ratio installer/wish {:.3f}, installer/wish with the page {:.3f}\n",
             fastest(installer_ms), fastest(wish_ms), fastest(wish_page_ms),
             fastest(installer_ms) / fastest(wish_ms), fastest(installer_ms) / fastest(wish_page_ms));
  std::fflush(stdout);
}

}  // namespace velmora::bench
