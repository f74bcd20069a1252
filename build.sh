#!/usr/bin/env bash
# ./build.sh run   installs what is missing, builds, starts the installer
# ./build.sh test  installs what is missing, builds, runs every test
#                  (plain, then under AddressSanitizer+UBSan, then ThreadSanitizer)
# ./build.sh bench installs what is missing, builds, runs the download benchmark
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake g++ make tcl8.6-dev tk8.6-dev libcurl4-openssl-dev libfmt-dev libgtest-dev
          libx11-dev libxtst-dev libxres-dev xvfb xauth openssl python3 curl tk8.6)

install_missing() {
  [ "$(uname)" = Linux ] && command -v dpkg >/dev/null || return 0
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=; [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

jobs=$(nproc 2>/dev/null || echo 4)

build() {  # build DIR [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

with_display() {
  if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 1280x1024x24" "$@"; fi
}

run_tests() {  # run_tests DIR
  (cd "$1" && with_display ctest --output-on-failure -j "$jobs")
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
