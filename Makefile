# The two commands of the README: `make demo` and `make test`; `make bench`
# runs the benchmarks. The other targets run ctest's flows by their labels
# (tests/flows.cmake; `ctest --test-dir build -N -L flow` lists them), each a
# function of scripts/flow.sh that installs what it needs, configures and
# builds its own folders and runs their suites.
#
# Build folders come from the presets in CMakePresets.json and are configured
# once: a folder that is already configured (by a preset or by a plain
# `cmake -B build`, whatever its generator) is built as it stands, so a new
# PATH or generator never wipes it. `make test PRESET=debug BUILD=build-debug`
# tests the Debug build, with the run-time thread and lane checks.

BUILD ?= build
PRESET ?= default
CMAKE_ARGS ?=
JOBS ?= $(shell nproc)
# The soak tests' longer settings for `make soak` (make test runs them short).
SOAK_STRESS_ROUNDS ?= 6
SOAK_EXIT_BUDGET_MS ?= 60000
# Read by the flows (scripts/flow.sh): seconds per fuzz target; the engines
# tests/engines/run.js runs (empty: all); test files run at a time in each
# engine; the aarch64 builds whose JavaScript-hosted suites run.
FUZZ_SECONDS ?= 30
ENGINES ?=
ENGINE_JOBS ?= 2
AARCH64_JS_PRESETS ?= aarch64 aarch64-libcxx
export PRESET CMAKE_ARGS JOBS FUZZ_SECONDS ENGINES ENGINE_JOBS AARCH64_JS_PRESETS

CTEST = ctest --test-dir $(BUILD) --no-tests=error -j2
# $(call label,NAME): the tests labelled NAME, the flows' output shown as it
# comes (each is one long test).
label = $(CTEST) --verbose -L '^$(1)$$'
# $(call flow,NAME): the flow test flow.NAME alone (with what it needs first).
flow = $(CTEST) --verbose -R '^flow\.$(1)$$'

.PHONY: all deps configure build test test-slow soak demo bench bench-libcxx flows mutations tidy \
  test-package test-asan test-tsan test-libcxx test-engines test-frontend fuzz test-aarch64 \
  cross cross-libcxx aarch64-js-inputs test-aarch64-js device clean

all: build

deps:
	@./scripts/install-deps.sh

# What a configured folder needs is there already: its node, compilers and
# Python are the ones its cache names, whatever PATH holds now.
configure:
	@test -f $(BUILD)/CMakeCache.txt || ./scripts/install-deps.sh
	test -f $(BUILD)/CMakeCache.txt || cmake --preset $(PRESET) -S . -B $(BUILD) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) --parallel $(JOBS)

# The build's own suites: all but the flows and the longest files (label
# slow, which CI runs: make test-slow).
test: build
	$(CTEST) --output-on-failure -LE '^(flow|slow)$$'
	@python3 scripts/skip_reasons.py $(BUILD)

test-slow: build
	$(CTEST) --output-on-failure -L '^slow$$'

# The soak tests (label soak) at their longer settings.
soak: build
	ZANTO_STRESS_ROUNDS=$(SOAK_STRESS_ROUNDS) ZANTO_EXIT_BUDGET_MS=$(SOAK_EXIT_BUDGET_MS) \
	  $(CTEST) --output-on-failure -L '^soak$$'

# Builds only what the session loads (the libraries, the stand-ins, the host
# addon and the front end's module), not the tests and benchmarks.
demo: configure
	cmake --build $(BUILD) --target demo --parallel $(JOBS)

# The benchmarks at full settings (the flow tests run them short).
bench:
	scripts/flow.sh bench $(BUILD)

bench-libcxx:
	scripts/flow.sh bench_libcxx $(BUILD)

# Every flow, as CI runs them.
flows: configure ; $(call label,flow)
mutations: configure ; $(call label,mutations)
tidy: configure ; $(call label,tidy)
test-package: configure ; $(call label,package)
test-asan: configure ; $(call label,asan)
test-tsan: configure ; $(call label,tsan)
test-libcxx: configure ; $(call label,libcxx)
test-engines: configure ; $(call label,engines)
fuzz: configure ; $(call label,fuzz)
device: configure ; $(call label,device)
# The type checks, and js.frontend_kit of this build's suites.
test-frontend: build ; $(call label,frontend)
# Both aarch64 builds' native suites, then their JavaScript-hosted suites.
test-aarch64: configure ; $(call label,aarch64)
cross: configure ; $(call flow,cross)
cross-libcxx: configure ; $(call flow,cross_libcxx)
aarch64-js-inputs: configure ; $(call flow,aarch64_js_inputs)
test-aarch64-js: configure ; $(call flow,aarch64_js)

clean:
	rm -rf $(BUILD) $(BUILD)-package $(BUILD)-untraced build-debug build-asan build-tsan build-libcxx \
	  build-libcxx-untraced build-libcxx-asan build-fuzz build-aarch64 build-aarch64-libcxx \
	  build-device-kit build-device
