# The two commands of the README: `make demo` and `make test`.
# `make bench` runs the benchmarks. Each installs what is missing first.
#
# Build folders come from the presets in CMakePresets.json and are configured
# once: a folder that is already configured (by a preset or by a plain
# `cmake -B build`, whatever its generator) is built as it stands, so a new
# PATH or generator never wipes it. `cmake --build` and ctest drive every
# generator; the demo, the benchmarks and the engines run with the node
# CMake found.

BUILD ?= build
PRESET ?= default
CMAKE_ARGS ?=
FUZZ_SECONDS ?= 30
# The soak tests' longer settings for `make soak` (make test runs them short).
SOAK_STRESS_ROUNDS ?= 6
SOAK_EXIT_BUDGET_MS ?= 60000
JOBS ?= $(shell nproc)
# What `npm ci` in tests/engines leaves: Bun, Deno, TypeScript and the node types.
ENGINES_INSTALLED = tests/engines/node_modules/.package-lock.json


.PHONY: all mutations deps build test soak demo bench bench-libcxx test-package test-asan test-tsan test-libcxx test-engines test-aarch64-js aarch64-js-inputs test-frontend fuzz cross cross-libcxx device clean

all: build

deps:
	@./scripts/install-deps.sh

# $(call configured,PRESET,FOLDER): FOLDER configured from PRESET unless it already is.
configured = test -f $(2)/CMakeCache.txt || cmake --preset $(1) -S . -B $(2) $(CMAKE_ARGS)

# What a configured folder needs is there already: its node, compilers and
# Python are the ones its cache names, whatever PATH holds now.
build:
	@test -f $(BUILD)/CMakeCache.txt || ./scripts/install-deps.sh
	$(call configured,$(PRESET),$(BUILD))
	cmake --build $(BUILD) --parallel $(JOBS)

test: build
	ctest --test-dir $(BUILD) -j2 --output-on-failure --no-tests=error

# The soak tests (label soak) at their longer settings.
soak: build
	ZANTO_STRESS_ROUNDS=$(SOAK_STRESS_ROUNDS) ZANTO_EXIT_BUDGET_MS=$(SOAK_EXIT_BUDGET_MS) \
	  ctest --test-dir $(BUILD) -L soak -j2 --output-on-failure --no-tests=error

# Named mutations of the lanes and their driver, each of which the model
# test (LaneModel) must catch; built apart from the tree, in a scratch copy.
mutations: deps
	python3 scripts/mutations.py

# Builds only what the session loads (the libraries, the stand-ins, the host
# addon and the front end's module), not the tests and benchmarks.
demo:
	@test -f $(BUILD)/CMakeCache.txt || ./scripts/install-deps.sh
	$(call configured,$(PRESET),$(BUILD))
	cmake --build $(BUILD) --target demo --parallel $(JOBS)

# The benchmarks' baselines (spdlog) may arrive after the folder was
# configured: configure it again, as it stands, to find them. The trace
# points' cost is measured against the same sources built without them, in
# $(BUILD)-untraced.
bench:
	@./scripts/install-deps.sh bench
	$(call configured,$(PRESET),$(BUILD))
	cmake -S . -B $(BUILD)
	test -f $(BUILD)-untraced/CMakeCache.txt || cmake --preset $(PRESET) -S . -B $(BUILD)-untraced -DZANTO_TRACE_POINTS=OFF $(CMAKE_ARGS)
	cmake -S . -B $(BUILD)-untraced
	cmake --build $(BUILD)-untraced --target trace_cost_inputs --parallel $(JOBS)
	cmake --build $(BUILD) --target bench

# The same benchmarks against the libc++ build (build-libcxx, as make
# test-libcxx configures it; no log_bench there, spdlog is built for
# libstdc++), and the example producer on both runtimes side by side
# (bench/runtimes.js, against $(BUILD)). Only the targets the benchmarks run
# are built. A smoke run (ZANTO_BENCH_SMOKE=1, CI) skips the libc++ build
# without trace points: trace_cost is then reported as skipped.
bench-libcxx:
	@./scripts/install-deps.sh libcxx
	$(call configured,$(PRESET),$(BUILD))
	cmake --build $(BUILD) --target zanto_host zanto_hitrace --parallel $(JOBS)
	$(call configured,libcxx,build-libcxx)
	if [ "$(ZANTO_BENCH_SMOKE)" != 1 ]; then \
	  $(call configured,libcxx,build-libcxx-untraced) -DZANTO_TRACE_POINTS=OFF && \
	  cmake --build build-libcxx-untraced --target trace_cost_inputs --parallel $(JOBS); \
	fi
	ZANTO_LIBSTDCXX_BUILD_DIR=$(abspath $(BUILD)) cmake --build build-libcxx --target bench

# Install into a prefix and build and run a project outside the tree against
# it (find_package and pkg-config), and the try-it app (with the TypeScript
# pinned in tests/engines); then the libraries alone, with
# BUILD_TESTING=OFF and through add_subdirectory, without node, Python or
# GoogleTest.
test-package: build $(ENGINES_INSTALLED)
	@./scripts/install-deps.sh package
	tests/package/check.sh $(BUILD) $(BUILD)-package

# Sanitizer builds, each in a folder of its own.
test-asan: deps
	$(call configured,asan,build-asan)
	cmake --build --preset asan
	ctest --preset asan

test-tsan: deps
	$(call configured,tsan,build-tsan)
	cmake --build --preset tsan
	ctest --preset tsan

# Against libc++, the device's C++ runtime (GoogleTest built from its sources);
# then the exit and dispatcher-exit suites once more under ASan + UBSan, in a
# folder of its own that builds only what they need.
test-libcxx:
	@./scripts/install-deps.sh libcxx
	$(call configured,libcxx,build-libcxx)
	cmake --build --preset libcxx
	ctest --preset libcxx
	$(call configured,libcxx-asan,build-libcxx-asan)
	cmake --build --preset libcxx-asan
	ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan_libcxx_fork.supp \
	  ctest --test-dir build-libcxx-asan --output-on-failure --no-tests=error \
	  -R '^(js\.exit_safety|js\.dispatcher_.*|VornDispatcherTeardown\..*)$$'

# The demo and every JavaScript-hosted test file under Node, Bun and Deno,
# each file in a process of its own. Bun and Deno come from the npm
# registry, pinned in tests/engines/package-lock.json.
$(ENGINES_INSTALLED): tests/engines/package-lock.json
	@./scripts/install-deps.sh engines
	cd tests/engines && npm ci --no-audit --no-fund

# Test files run ENGINE_JOBS at a time in each engine, each still in a
# process of its own: most of a file's time is spent waiting on the calls'
# bounds and on processes, and the suites share the machine under ctest -j2 too.
ENGINE_JOBS ?= 2
# The engines make test-engines runs (tests/engines/run.js names them); empty: all.
ENGINES ?=

test-engines: build $(ENGINES_INSTALLED)
	ZANTO_ENGINE_JOBS=$(ENGINE_JOBS) ZANTO_ENGINES="$(ENGINES)" cmake --build $(BUILD) --target test_engines

# The front end's TypeScript checked against integrator_kit/frontend/index.d.ts with
# the TypeScript pinned beside the engines (tests/frontend/check_types.js:
# the samples, and every TypeScript example in README.md and docs/); then the reference
# front-end module under Node.
test-frontend: build $(ENGINES_INSTALLED)
	node tests/frontend/check_types.js
	ctest --test-dir $(BUILD) -R '^(js\.frontend_kit|kit\.entry_point_types)$$' --output-on-failure --no-tests=error

# libFuzzer targets, each run for FUZZ_SECONDS from the seeds in fuzz/corpus.
fuzz: deps
	$(call configured,fuzz,build-fuzz)
	cmake --build --preset fuzz
	for name in log_writer hilog_format; do \
	  mkdir -p build-fuzz/corpus/$$name && \
	  build-fuzz/bin/$${name}_fuzzer -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=4096 \
	    build-fuzz/corpus/$$name fuzz/corpus/$$name || exit 1; \
	done

# The aarch64 build: libraries, HiLog stand-in and native suites, with the
# ABI check and the suites run under qemu-aarch64.
cross:
	@./scripts/install-deps.sh cross
	$(call configured,aarch64,build-aarch64)
	cmake --build --preset aarch64
	ctest --preset aarch64

# The same aarch64 build and suites against libc++, the device's C++ runtime.
# Debian's arm64 libc++ does not install beside the host's, so it is unpacked
# into the build folder and the toolchain file points clang and qemu there.
cross-libcxx:
	@./scripts/install-deps.sh cross-libcxx $(abspath build-aarch64-libcxx/libcxx-arm64)
	$(call configured,aarch64-libcxx,build-aarch64-libcxx)
	cmake --build --preset aarch64-libcxx
	ctest --preset aarch64-libcxx

# The demo and every JavaScript-hosted test file under node for arm64 (the
# active long-term line, pinned in tests/aarch64/package-lock.json) through
# qemu-aarch64, against each aarch64 build in AARCH64_JS_PRESETS: the folders
# `make cross` and `make cross-libcxx` build, reused as they stand. One
# summary line per build; every build runs even when one fails.
AARCH64_JS_PRESETS ?= aarch64 aarch64-libcxx
AARCH64_NODE_INSTALLED = tests/aarch64/node_modules/.package-lock.json

# npm installs a package for another processor only as an optional
# dependency, and only when told which processor.
$(AARCH64_NODE_INSTALLED): tests/aarch64/package-lock.json
	@./scripts/install-deps.sh engines
	cd tests/aarch64 && npm ci --no-audit --no-fund --cpu=arm64

# What the suites need in each build: the host addon, the front end's
# module, the stand-ins, the fault-injection module and the node launcher.
aarch64-js-inputs: $(AARCH64_NODE_INSTALLED)
	@./scripts/install-deps.sh cross-libcxx $(abspath build-aarch64-libcxx/libcxx-arm64)
	@for preset in $(AARCH64_JS_PRESETS); do \
	  ( $(call configured,$$preset,build-$$preset) ) && \
	  cmake --build build-$$preset --target aarch64_js_inputs --parallel $(JOBS) || exit 1; \
	done

test-aarch64-js: aarch64-js-inputs
	@status=0; for preset in $(AARCH64_JS_PRESETS); do \
	  ZANTO_ENGINE_JOBS=$(ENGINE_JOBS) ZANTO_BUILD_DIR=$(CURDIR)/build-$$preset node tests/engines/run.js node-arm64 || status=1; \
	done; \
	echo; for preset in $(AARCH64_JS_PRESETS); do cat build-$$preset/engines/summary.txt; done; exit $$status

# The device build: the eight libraries for aarch64 against a mock of the
# device's native development kit (platform/device_kit, built into
# build-device-kit/, whose sysroot/ stands for the kit's). They link with
# --no-undefined, so a function the kit lacks fails the build; the ABI check
# then wants the exports unchanged and the device's NEEDED libraries.
device:
	@./scripts/install-deps.sh cross
	test -f build-device-kit/CMakeCache.txt || cmake -S platform/device_kit -B build-device-kit -G Ninja \
	  -DCMAKE_TOOLCHAIN_FILE=$(abspath cmake/aarch64-linux-gnu.cmake) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-device-kit
	$(call configured,device,build-device)
	cmake --build --preset device
	python3 tests/abi/check_abi.py --device --machine AArch64 tests/abi/exports.table build-device/lib

clean:
	rm -rf $(BUILD) $(BUILD)-package $(BUILD)-untraced build-asan build-tsan build-libcxx build-libcxx-untraced build-libcxx-asan build-fuzz build-aarch64 \
	  build-aarch64-libcxx build-device-kit build-device
