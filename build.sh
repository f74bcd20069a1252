#!/usr/bin/env bash
# ./build.sh run   installs what is missing, builds, starts the installer
# ./build.sh test  installs what is missing, builds, runs every test
#                  (plain, then under AddressSanitizer+UBSan, then ThreadSanitizer),
#                  and on an x86-64 Linux checks that every source compiles for arm64
# ./build.sh bench installs what is missing, builds, runs the download benchmark
set -euo pipefail
trap 'echo "$0: stopped by a failed command at line $LINENO" >&2' ERR
cd "$(dirname "$0")"

linux_packages=(cmake g++ make tcl8.6-dev tk8.6-dev libcurl4-openssl-dev libfmt-dev libgtest-dev
                libx11-dev libxtst-dev libxres-dev xvfb xauth openssl python3 curl tk8.6
                clang libc6-dev-arm64-cross libstdc++-12-dev-arm64-cross)
# Homebrew's tcl-tk is Tcl/Tk 9; the 8.6 line is tcl-tk@8, kept out of the
# default paths, so CMake is pointed at it below.
mac_packages=(cmake tcl-tk@8 curl fmt googletest)

install_missing() {
  case "$(uname)" in
    Linux) install_missing_apt ;;
    Darwin) install_missing_brew ;;
  esac
}

install_missing_apt() {
  command -v dpkg >/dev/null || return 0
  local missing=() p
  for p in "${linux_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=; [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

install_missing_brew() {
  command -v brew >/dev/null || { echo "Homebrew (brew) is needed to install ${mac_packages[*]}" >&2; exit 1; }
  local missing=() p
  for p in "${mac_packages[@]}"; do
    brew list --versions "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] || brew install "${missing[@]}"
}

platform_options=()
if [ "$(uname)" = Darwin ]; then
  tcltk=$(brew --prefix tcl-tk@8)
  tcl_header=$(find "$tcltk/include" -name tcl.h -print -quit)
  platform_options=(
    "-DCMAKE_PREFIX_PATH=$tcltk;$(brew --prefix curl);$(brew --prefix fmt);$(brew --prefix googletest)"
    "-DTCL_INCLUDE_PATH=$(dirname "$tcl_header")" "-DTK_INCLUDE_PATH=$(dirname "$tcl_header")"
    "-DTCL_LIBRARY=$tcltk/lib/libtcl8.6.dylib" "-DTK_LIBRARY=$tcltk/lib/libtk8.6.dylib")
fi

jobs=$(nproc 2>/dev/null || sysctl -n hw.ncpu 2>/dev/null || echo 4)

build() {  # build DIR [cmake options...]
  local dir=$1; shift
  local log
  log=$(mktemp)
  # Quiet when it works; every word of it when it does not.
  if ! cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${platform_options[@]+"${platform_options[@]}"} "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    exit 1
  fi
  grep -E '^-- .*(without|not beside)' "$log" || true
  rm -f "$log"
  cmake --build "$dir" -j "$jobs"
}

with_display() {
  if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 1280x1024x24" "$@"; fi
}

run_tests() {  # run_tests DIR
  (cd "$1" && with_display ctest --output-on-failure -j "$jobs")
}

# Most Macs are arm64: every source must compile for it, and this machine
# builds for x86-64. A syntax check with arm64's own C and C++ headers is
# enough to catch processor-only code; the libraries' headers are the same
# on both.
check_arm64_sources() {
  [ "$(uname)" = Linux ] && [ "$(uname -m)" = x86_64 ] || return 0
  local extra
  extra=$(mktemp -d)
  # Only curl's headers from the host's own include folder, nothing else of it.
  local curl_h= word
  for word in $(printf '#include <curl/curl.h>\n' | c++ -x c++ -E -M -); do
    case $word in */curl/curl.h) curl_h=$word; break ;; esac
  done
  [ -n "$curl_h" ] || { echo "curl/curl.h not found" >&2; exit 1; }
  ln -s "$(dirname "$curl_h")" "$extra/curl"
  local tk_private=/usr/include/tcl8.6/tk-private
  local status=0
  find src -name '*.cpp' | sort | xargs -P "$jobs" -n 1 \
    clang++ --target=aarch64-linux-gnu -std=c++20 -fsyntax-only -Wall -Wextra -Werror \
      -DVELMORA_DISPLAY_CATCH_UP -DVELMORA_THREAD_CHECKS -Isrc -idirafter "$extra" \
      -idirafter /usr/include/tcl8.6 -idirafter "$tk_private/generic" -idirafter "$tk_private/unix" \
    || status=$?
  rm -rf "$extra"
  if [ $status -ne 0 ]; then echo "a source of src/ does not compile for arm64 (aarch64)" >&2; exit 1; fi
  echo "every source of src/ compiles for arm64 (aarch64)"
}

case "${1:-}" in
  run)
    install_missing
    build build -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF
    if [ "$(uname)" = Darwin ]; then exec "./build/Velmora Installer.app/Contents/MacOS/Velmora Installer"; fi
    exec ./build/velmora-installer
    ;;
  test)
    install_missing
    check_arm64_sources
    build build -DVELMORA_TESTS=ON -DVELMORA_BENCH=ON
    run_tests build
    build build-asan -DVELMORA_ASAN=ON -DVELMORA_BENCH=OFF
    ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan
    build build-tsan -DVELMORA_TSAN=ON -DVELMORA_BENCH=OFF
    TSAN_OPTIONS=halt_on_error=1 run_tests build-tsan
    ;;
  bench)
    install_missing
    build build -DVELMORA_TESTS=ON -DVELMORA_BENCH=ON
    with_display ./build/bench/velmora_bench
    ;;
  *)
    echo "usage: $0 run|test|bench" >&2
    exit 2
    ;;
esac
