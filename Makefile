# The two commands of the README: `make demo` and `make test`.
# `make bench` runs the benchmarks. Each installs what is missing first.

BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_ARGS ?=

FUZZ_SECONDS ?= 30

.PHONY: all deps configure build test demo bench test-asan test-tsan test-libcxx fuzz cross clean

all: build

deps:
	@./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure

demo: build
	ZANTO_BUILD_DIR=$(abspath $(BUILD)) node host/demo/demo.js

bench:
	@./scripts/install-deps.sh bench
	$(MAKE) build
	$(BUILD)/bin/log_bench
	ZANTO_BUILD_DIR=$(abspath $(BUILD)) node bench/bridge_bench.js

# Sanitizer builds, each in a tree of its own.
test-asan: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANTO_SANITIZE=address
	cmake --build build-asan
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure

test-tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANTO_SANITIZE=thread
	cmake --build build-tsan
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure

# Against libc++, the device's C++ runtime (GoogleTest built from its sources).
test-libcxx:
	@./scripts/install-deps.sh libcxx
	cmake -S . -B build-libcxx -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANTO_LIBCXX=ON
	cmake --build build-libcxx
	cd build-libcxx && ctest --output-on-failure

# libFuzzer targets, each run for FUZZ_SECONDS from the seeds in fuzz/corpus.
fuzz: deps
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANTO_SANITIZE=address -DZANTO_FUZZ=ON
	cmake --build build-fuzz --target log_writer_fuzzer hilog_format_fuzzer
	for name in log_writer hilog_format; do \
	  mkdir -p build-fuzz/corpus/$$name && \
	  build-fuzz/bin/$${name}_fuzzer -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=4096 \
	    build-fuzz/corpus/$$name fuzz/corpus/$$name || exit 1; \
	done

# The aarch64 build: libraries, HiLog stand-in and native suites, with the
# ABI check and the suites run under qemu-aarch64.
cross:
	@./scripts/install-deps.sh cross
	cmake -S . -B build-aarch64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-aarch64
	cd build-aarch64 && ctest --output-on-failure

clean:
	rm -rf $(BUILD) build-asan build-tsan build-libcxx build-fuzz build-aarch64
