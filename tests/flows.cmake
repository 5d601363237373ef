# The flows: what runs beyond this build's own suites, each in folders of its
# own (Debug, sanitizers, libc++, fuzzing, aarch64, the device) or against
# this build from outside (clang-tidy, the engines, the installed package,
# the front end's kit, the mutations, the benchmarks' smoke run). Each is a test labelled
# `flow` and its own name, run by scripts/flow.sh: `ctest -N -L flow` lists
# them, `ctest -L asan` runs one, `ctest -L flow` all (CI); `make test`
# leaves them out (-LE flow).
set(flow_script ${PROJECT_SOURCE_DIR}/scripts/flow.sh)

# zanto_flow(NAME LABEL...): the test flow.NAME, labelled flow and LABELs.
# A flow builds with both cores and most share a folder with another (this
# build, build-libcxx, build-aarch64-libcxx): they run alone, even under
# ctest -j2. An hour each: the sanitizer builds alone take a good share of one.
function(zanto_flow name)
  add_test(NAME flow.${name} COMMAND ${flow_script} ${name} ${CMAKE_BINARY_DIR}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(flow.${name} PROPERTIES LABELS "flow;${ARGN}" TIMEOUT 3600 RUN_SERIAL ON)
endfunction()

# Registered in the order CI ran them as make targets; ctest -j2 starts the
# aarch64 inputs first (others wait on them), then the longest first.
zanto_flow(tidy tidy)
zanto_flow(debug debug)
zanto_flow(mutations mutations)
zanto_flow(bench bench)
zanto_flow(package package)
zanto_flow(asan asan)
zanto_flow(tsan tsan)
zanto_flow(libcxx libcxx)
zanto_flow(libcxx_asan libcxx)
zanto_flow(bench_libcxx bench)
# Only what still builds, runs and prints its figures (CI's cores are shared):
# `make bench` runs the benchmarks at full settings, outside ctest.
set_tests_properties(flow.bench flow.bench_libcxx PROPERTIES ENVIRONMENT ZANTO_BENCH_SMOKE=1)
zanto_flow(fuzz fuzz)
zanto_flow(cross aarch64)
zanto_flow(cross_libcxx aarch64)
zanto_flow(aarch64_js_inputs aarch64)
zanto_flow(aarch64_js aarch64)
zanto_flow(engines engines)
# The JavaScript-hosted suites under node for arm64 and under the other
# engines mostly wait (on the calls' bounds, and on node starting under the
# emulator): the two run side by side, a core each, once the aarch64 inputs
# are built (alone). They share no folder: the engines build in this one,
# the arm64 suites in the aarch64 ones.
set_tests_properties(flow.aarch64_js_inputs PROPERTIES FIXTURES_SETUP aarch64_js_inputs)
set_tests_properties(flow.aarch64_js PROPERTIES FIXTURES_REQUIRED aarch64_js_inputs RUN_SERIAL OFF PROCESSORS 1)
set_tests_properties(flow.engines PROPERTIES DEPENDS flow.aarch64_js_inputs RUN_SERIAL OFF PROCESSORS 1)
zanto_flow(frontend frontend)
zanto_flow(device device)
