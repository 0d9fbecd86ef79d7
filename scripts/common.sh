# Shared by the set-up scripts: package installation and the one build tree they use.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${DRALVENOR_BUILD_DIR:-$ROOT/build}
JOBS=${DRALVENOR_JOBS:-$(nproc)}

# What the main job builds and runs: the toolchain, JUCE and the libraries its modules use, JACK
# for the standalone application, fonts for the editor's picture and a headless X server for it.
MAIN_PACKAGES=(
    build-essential cmake ninja-build pkg-config ccache
    juce-modules-source
    libfreetype-dev libpng-dev libjpeg-dev zlib1g-dev
    libx11-dev libxext-dev libxrender-dev libxrandr-dev libxinerama-dev libxcursor-dev libasound2-dev
    libjack-jackd2-dev
    fontconfig fonts-dejavu-core xvfb x11-utils
)
# What only the test command needs besides: the test and benchmark libraries, LV2 and X tools the
# suites run, strace, libsoxr (a benchmark reference), Clang with its sanitizer runtimes, the peer
# plug-ins the benchmarks and suites host (LSP, Zam, Calf) and Ardour, and the recordings the test
# material is made from with the tools that decode and render them (tests/material/make_material.sh).
TEST_PACKAGES=(
    libgtest-dev libbenchmark-dev
    lilv-utils lv2-dev sordi x11-apps strace
    libsoxr-dev clang libclang-rt-14-dev
    lsp-plugins-lv2 zam-plugins calf-plugins ardour
    hydrogen-data sound-theme-freedesktop fluid-soundfont-gm fluidsynth sox
)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# install_missing_packages <package...>
install_missing_packages() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        as_root apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

# configure_and_build ON|OFF [target...]: configures the Release tree with the test suites and
# benchmarks (ON) or without them (OFF), then builds the targets named, or all.
configure_and_build() {
    local suites=$1
    shift
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DDRALVENOR_TESTS="$suites" -DDRALVENOR_BENCH="$suites"
    cmake --build "$BUILD_DIR" --parallel "$JOBS" ${1:+--target "$@"}
}
