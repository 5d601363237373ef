# The two commands of the README: `make demo` and `make test`.
# `make bench` runs the benchmarks. Each installs what is missing first.

BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_ARGS ?=

FUZZ_SECONDS ?= 30

.PHONY: all deps configure build test demo bench test-asan test-tsan test-libcxx test-engines fuzz cross cross-libcxx device clean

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

# Against libc++, the device's C++ runtime (GoogleTest built from its sources);
# then the exit and dispatcher-exit suites once more under ASan + UBSan, in a
# tree of their own that builds only what they need.
test-libcxx:
	@./scripts/install-deps.sh libcxx
	cmake -S . -B build-libcxx -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANTO_LIBCXX=ON
	cmake --build build-libcxx
	cd build-libcxx && ctest --output-on-failure
	cmake -S . -B build-libcxx-asan -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANTO_LIBCXX=ON -DZANTO_SANITIZE=address
	cmake --build build-libcxx-asan --target zanto_host napi_fault_audit vorn_dispatcher_test
	cd build-libcxx-asan && ASAN_OPTIONS=detect_leaks=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan_libcxx_fork.supp ctest --output-on-failure \
	  --no-tests=error -R '^(js\.exit_safety|js\.dispatcher|js\.dispatcher_teardown|VornDispatcherTeardown\..*|Fork\.ChildOfARunningDispatcher.*)$$'

# The demo and every JavaScript-hosted test file under Node, Bun and Deno,
# each file in a process of its own. Bun and Deno come from the npm
# registry, pinned in tests/engines/package-lock.json.
ENGINES_INSTALLED = tests/engines/node_modules/.package-lock.json

$(ENGINES_INSTALLED): tests/engines/package-lock.json
	@./scripts/install-deps.sh engines
	cd tests/engines && npm ci --no-audit --no-fund

test-engines: build $(ENGINES_INSTALLED)
	ZANTO_BUILD_DIR=$(abspath $(BUILD)) node tests/engines/run.js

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

# The same aarch64 build and suites against libc++, the device's C++ runtime.
# Debian's arm64 libc++ does not install beside the host's, so it is unpacked
# into the build folder and the toolchain file points clang and qemu there.
cross-libcxx:
	@./scripts/install-deps.sh cross-libcxx $(abspath build-aarch64-libcxx/libcxx-arm64)
	cmake -S . -B build-aarch64-libcxx -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu-libcxx.cmake \
	  -DZANTO_LIBCXX_ARM64_ROOT=$(abspath build-aarch64-libcxx/libcxx-arm64) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-aarch64-libcxx
	cd build-aarch64-libcxx && ctest --output-on-failure

# The device build: the eight libraries for aarch64 against a mock of the
# device's native development kit (platform/device_kit, built into
# build-device-kit/, whose sysroot/ stands for the kit's). They link with
# --no-undefined, so a function the kit lacks fails the build; the ABI check
# then wants the exports unchanged and the device's NEEDED libraries.
DEVICE_KIT_SYSROOT = $(abspath build-device-kit/sysroot)
DEVICE_LIBRARIES = zanto_napi zanto_log zanto_tunnel zanto_config zanto_auth zanto_user zanto_spa zanto_vornnapi

device:
	@./scripts/install-deps.sh cross
	cmake -S platform/device_kit -B build-device-kit -G Ninja \
	  -DCMAKE_TOOLCHAIN_FILE=$(abspath cmake/aarch64-linux-gnu.cmake) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-device-kit
	cmake -S . -B build-device -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANTO_DEVICE_PLATFORM=ON -DZANTO_DEVICE_SYSROOT=$(DEVICE_KIT_SYSROOT)
	cmake --build build-device --target $(DEVICE_LIBRARIES)
	python3 tests/abi/check_abi.py --device --machine AArch64 tests/abi/exports.table build-device/lib

clean:
	rm -rf $(BUILD) build-asan build-tsan build-libcxx build-libcxx-asan build-fuzz build-aarch64 build-aarch64-libcxx build-device-kit build-device
