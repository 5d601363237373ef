#!/usr/bin/env bash
# The test flows beyond the default build's own suites, one function each.
# ctest runs each as the test flow.NAME (tests/flows.cmake; `ctest -N -L flow`
# lists them) and make by its label; `make bench` and `make bench-libcxx`
# call the benchmark flows here directly, at full settings.
#
#   flow.sh NAME [BUILD]     BUILD: the default build folder (default: build)
#
# A flow installs what it needs (scripts/install-deps.sh, only what is
# missing), configures its folders from their presets unless they are
# configured already (by a preset or a plain `cmake -B`: a folder is built
# as it stands, so a new PATH or generator never wipes it), builds them and
# runs their suites; it fails when they fail.
#
# From the environment: PRESET (the default build's, default: default),
# CMAKE_ARGS (added when a folder is configured), JOBS, FUZZ_SECONDS (30),
# ENGINES (tests/engines/run.js's; empty: all), ENGINE_JOBS (2),
# AARCH64_JS_PRESETS (aarch64 aarch64-libcxx), ZANTO_BENCH_SMOKE.
set -euo pipefail

# What the flows reach in the tree, in one place: a folder that moves is
# one line here.
deps=scripts/install-deps.sh
engines_dir=tests/engines
aarch64_node_dir=tests/aarch64
device_kit_dir=platform/device_kit
abi_dir=tests/abi
fuzz_corpus=fuzz/corpus
package_check=tests/package/check.sh
frontend_check=tests/frontend/check_types.js
lsan_libcxx_supp=tests/sanitizers/lsan_libcxx_fork.supp
aarch64_toolchain=cmake/aarch64-linux-gnu.cmake

name=${1:?"usage: flow.sh NAME [BUILD]"}
cd "$(dirname "$0")/.."
source_dir=$PWD
build=${2:-build}
preset=${PRESET:-default}
jobs=${JOBS:-$(nproc)}
engine_jobs=${ENGINE_JOBS:-2}
aarch64_js_presets=${AARCH64_JS_PRESETS:-aarch64 aarch64-libcxx}

# configured PRESET FOLDER [ARG...]: FOLDER configured from PRESET unless it already is.
configured() {
  local preset=$1 folder=$2
  shift 2
  # CMAKE_ARGS is a list of words on purpose.
  # shellcheck disable=SC2086
  [ -f "$folder/CMakeCache.txt" ] || cmake --preset "$preset" -S . -B "$folder" ${CMAKE_ARGS:-} "$@"
}

# The default build, as `make build` makes it: what a configured folder
# needs is there already (its cache names its node, compilers and Python).
default_build() {
  [ -f "$build/CMakeCache.txt" ] || "$deps"
  configured "$preset" "$build"
  cmake --build "$build" --parallel "$jobs"
}

# npm_installed FOLDER [ARG...]: `npm ci` there unless its install is newer
# than its lock file.
npm_installed() {
  local dir=$1
  shift
  if [ ! "$dir/node_modules/.package-lock.json" -nt "$dir/package-lock.json" ]; then
    "$deps" engines
    (cd "$dir" && npm ci --no-audit --no-fund "$@")
  fi
}

# Named mutations of the lanes and their driver, each of which the model
# test (LaneModel) must catch; built apart from the tree, in a scratch copy.
flow_mutations() {
  "$deps"
  python3 scripts/mutations.py
}

# The benchmarks. Their baselines (spdlog) may arrive after the folder was
# configured: it is configured again, as it stands, to find them. The trace
# points' cost is measured against the same sources built without them, in
# BUILD-untraced. ZANTO_BENCH_SMOKE=1 (the flow test, CI): short settings.
flow_bench() {
  "$deps" bench
  configured "$preset" "$build"
  cmake -S . -B "$build"
  configured "$preset" "$build-untraced" -DZANTO_TRACE_POINTS=OFF
  cmake -S . -B "$build-untraced"
  cmake --build "$build-untraced" --target trace_cost_inputs --parallel "$jobs"
  cmake --build "$build" --target bench
}

# The same benchmarks against the libc++ build (build-libcxx, as the libcxx
# flow configures it; no log_bench there, spdlog is built for libstdc++), and
# the example producer on both runtimes side by side (bench/runtimes.js,
# against BUILD). Only the targets the benchmarks run are built. A smoke run
# skips the libc++ build without trace points: trace_cost is then reported
# as skipped.
flow_bench_libcxx() {
  "$deps" libcxx
  configured "$preset" "$build"
  cmake --build "$build" --target zanto_host zanto_hitrace --parallel "$jobs"
  configured libcxx build-libcxx
  if [ "${ZANTO_BENCH_SMOKE:-}" != 1 ]; then
    configured libcxx build-libcxx-untraced -DZANTO_TRACE_POINTS=OFF
    cmake --build build-libcxx-untraced --target trace_cost_inputs --parallel "$jobs"
  fi
  ZANTO_LIBSTDCXX_BUILD_DIR=$(realpath "$build") cmake --build build-libcxx --target bench
}

# Install into a prefix and build and run a project outside the tree against
# it (find_package and pkg-config), and the try-it app (with the TypeScript
# pinned in tests/engines); then the libraries alone, with BUILD_TESTING=OFF
# and through add_subdirectory, without node, Python or GoogleTest.
flow_package() {
  default_build
  npm_installed "$engines_dir"
  "$deps" package
  "$package_check" "$build" "$build-package"
}

# Sanitizer builds, each in a folder of its own.
flow_asan() {
  "$deps"
  configured asan build-asan
  cmake --build --preset asan
  ctest --preset asan
}

flow_tsan() {
  "$deps"
  configured tsan build-tsan
  cmake --build --preset tsan
  ctest --preset tsan
}

# Against libc++, the device's C++ runtime (GoogleTest built from its sources).
flow_libcxx() {
  "$deps" libcxx
  configured libcxx build-libcxx
  cmake --build --preset libcxx
  ctest --preset libcxx
}

# The exit and dispatcher-exit suites once more against libc++ under ASan +
# UBSan, in a folder of its own that builds only what they need.
flow_libcxx_asan() {
  "$deps" libcxx
  configured libcxx-asan build-libcxx-asan
  cmake --build --preset libcxx-asan
  ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$source_dir/$lsan_libcxx_supp \
    ctest --test-dir build-libcxx-asan --output-on-failure --no-tests=error \
    -R '^(js\.exit_safety|js\.dispatcher_.*|VornDispatcherTeardown\..*)$'
}

# libFuzzer targets, each run for FUZZ_SECONDS from the seeds in fuzz/corpus.
flow_fuzz() {
  "$deps"
  configured fuzz build-fuzz
  cmake --build --preset fuzz
  local target
  for target in log_writer hilog_format; do
    mkdir -p "build-fuzz/corpus/$target"
    "build-fuzz/bin/${target}_fuzzer" -max_total_time="${FUZZ_SECONDS:-30}" -rss_limit_mb=4096 \
      "build-fuzz/corpus/$target" "$fuzz_corpus/$target"
  done
}

# The aarch64 build: libraries, HiLog stand-in and native suites, with the
# ABI check and the suites run under qemu-aarch64.
flow_cross() {
  "$deps" cross
  configured aarch64 build-aarch64
  cmake --build --preset aarch64
  ctest --preset aarch64
}

# The same aarch64 build and suites against libc++, the device's C++ runtime.
# Debian's arm64 libc++ does not install beside the host's, so it is unpacked
# into the build folder and the toolchain file points clang and qemu there.
flow_cross_libcxx() {
  "$deps" cross-libcxx "$source_dir/build-aarch64-libcxx/libcxx-arm64"
  configured aarch64-libcxx build-aarch64-libcxx
  cmake --build --preset aarch64-libcxx
  ctest --preset aarch64-libcxx
}

# What the JavaScript-hosted suites need in each aarch64 build of
# AARCH64_JS_PRESETS: the host addon, the front end's module, the stand-ins,
# the fault-injection module and the node launcher. npm installs node for
# another processor only as an optional dependency, and only when told which.
flow_aarch64_js_inputs() {
  npm_installed "$aarch64_node_dir" --cpu=arm64
  "$deps" cross-libcxx "$source_dir/build-aarch64-libcxx/libcxx-arm64"
  local preset
  for preset in $aarch64_js_presets; do
    configured "$preset" "build-$preset"
    cmake --build "build-$preset" --target aarch64_js_inputs --parallel "$jobs"
  done
}

# The demo and every JavaScript-hosted test file under node for arm64 (pinned
# in tests/aarch64) through qemu-aarch64, against each build of
# AARCH64_JS_PRESETS (the folders of the cross flows, reused as they stand).
# One summary line per build; every build runs even when one fails.
flow_aarch64_js() {
  flow_aarch64_js_inputs
  local preset status=0
  for preset in $aarch64_js_presets; do
    ZANTO_ENGINE_JOBS=$engine_jobs ZANTO_BUILD_DIR=$source_dir/build-$preset \
      node "$engines_dir/run.js" node-arm64 || status=1
  done
  echo
  for preset in $aarch64_js_presets; do cat "build-$preset/engines/summary.txt"; done
  return $status
}

# The demo and every JavaScript-hosted test file under Node, Bun and Deno
# (pinned in tests/engines/package-lock.json), each file in a process of its
# own, ENGINE_JOBS at a time: most of a file's time is spent waiting on the
# calls' bounds and on processes.
flow_engines() {
  npm_installed "$engines_dir"
  default_build
  ZANTO_ENGINE_JOBS=$engine_jobs ZANTO_ENGINES="${ENGINES:-}" cmake --build "$build" --target test_engines
}

# The front end's TypeScript checked against integrator_kit/frontend/index.d.ts
# with the TypeScript pinned beside the engines: the samples, and every
# TypeScript example in README.md and docs/. (The reference module under
# Node is js.frontend_kit, of the default build's suites, labelled frontend too.)
flow_frontend() {
  npm_installed "$engines_dir"
  node "$frontend_check"
}

# The device build: the eight libraries for aarch64 against a mock of the
# device's native development kit (built into build-device-kit/, whose
# sysroot/ stands for the kit's). They link with --no-undefined, so a
# function the kit lacks fails the build; the ABI check then wants the
# exports unchanged and the device's NEEDED libraries.
flow_device() {
  # A folder configured before the device preset took libc++ is made again.
  if [ -f build-device/CMakeCache.txt ] && ! grep -q '^ZANTO_LIBCXX:BOOL=ON$' build-device/CMakeCache.txt; then
    rm -rf build-device
  fi
  "$deps" cross-libcxx "$source_dir/build-device/libcxx-arm64"
  [ -f build-device-kit/CMakeCache.txt ] || cmake -S "$device_kit_dir" -B build-device-kit -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/$aarch64_toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build-device-kit
  configured device build-device
  cmake --build --preset device
  python3 "$abi_dir/check_abi.py" --device --machine AArch64 "$abi_dir/exports.table" build-device/lib
}

# clang-tidy over the product folders with the checked-in .clang-tidy, on
# the default build's compile commands: any warning fails.
flow_tidy() {
  "$deps" tidy
  default_build
  scripts/tidy.sh "$build"
}

# The Debug build (no NDEBUG: the thread checks and the lanes' run-time
# invariants on) and its suites, as `make test PRESET=debug BUILD=build-debug`.
flow_debug() {
  "$deps"
  configured debug build-debug
  cmake --build build-debug --parallel "$jobs"
  ctest --test-dir build-debug -j2 --output-on-failure --no-tests=error -LE '^(flow|slow)$'
}

if [ "$(type -t "flow_$name")" != function ]; then
  echo "flow.sh: no flow named $name" >&2
  exit 2
fi
"flow_$name"
