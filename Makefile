# The two commands of the README: `make demo` and `make test`.
# `make bench` runs the benchmarks. Each installs what is missing first.

BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_ARGS ?=

.PHONY: all deps configure build test demo bench clean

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

clean:
	rm -rf $(BUILD)
