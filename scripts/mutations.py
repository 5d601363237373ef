#!/usr/bin/env python3
"""Mutations of the lanes and their driver that the model test must catch.

Each mutation is applied to a scratch copy of the lanes' and the driver's
sources; the model test (tests/native/lane_model_test.cpp) is built against
that copy and must fail. The unmutated copy is built and run first and must
pass. Prints, per mutation, what the model said.

    mutations.py [--only NAME] [--keep]

CXX (default clang++) and the machine's GoogleTest build the test.
"""
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
SOURCES = ["bridge/call_lane.h", "bridge/call_driver.h", "bridge/process.h", "napi/call_lane.cpp",
           "napi/call_driver.cpp", "tests/native/lane_model_test.cpp"]

# name: (what the fault is, file, the text, what it becomes)
MUTATIONS = {
    "handed-off-holder-keeps-its-lane": (
        "a call handed off while posted no longer lets its lane go on",
        "napi/call_lane.cpp",
        "      if (lane.holder.get() == &call) advance(lane, fx);\n    }",
        "    }"),
    "waiting-js-thread-serves-only-its-call's-env": (
        "a JS thread waiting for its own call runs the jobs of its call's env only, not of every env it hosts",
        "napi/call_lane.cpp",
        "if (!env.closed && env.jsThread == call.thread()) n.serve.push_back(id);",
        "if (!env.closed && id == call.env()) n.serve.push_back(id);"),
    "driver-drops-its-steps'-effects": (
        "the driver does not carry out what its caller's transitions left for others (posts, wake-ups)",
        "napi/call_driver.cpp",
        "  carryOut(lanes_, ports_, std::move(fx), &call);\n  ports_.observe(call, next);",
        "  ports_.observe(call, next);"),
    "no-wake-when-the-turn-comes": (
        "a waiting caller whose turn came (its job to post) is not woken",
        "napi/call_lane.cpp",
        "    call->state_.callerPosts = true;\n    fx.wakes.push_back(call);",
        "    call->state_.callerPosts = true;"),
    "js-thread-calls-queue-behind": (
        "calls made on a JS thread stand at the back of the line instead of ahead of the engine threads'",
        "napi/call_lane.cpp",
        "  if (call->state_.madeOnJsThread) {\n    lane.line.insert(",
        "  if (false) {\n    lane.line.insert("),
    "a-thread's-next-call-overtakes-its-handed-off-one": (
        "a thread's call does not follow its own handed-off call that is not posted yet",
        "napi/call_lane.cpp",
        "  if (last != lastHandedOff_.end()) {\n    // Its thread's previous call",
        "  if (false) {\n    // Its thread's previous call"),
    "follower-goes-on-once-its-call-is-posted": (
        "a thread's next call follows its handed-off call only until that one is posted, not taken: through "
        "another env on the same JS thread it can reach JavaScript first",
        "napi/call_lane.cpp",
        "  post(call, fx);\n  return s.callerWaits;",
        "  post(call, fx);\n  if (!s.callerWaits) releaseFollower(*call);\n  return s.callerWaits;"),
    "hand-offs-past-the-byte-cap": (
        "the cap on handed-off calls counts calls only, not the bytes of their texts",
        "napi/call_lane.cpp",
        "env->handedOff >= kMaxHandedOffCalls || call.textBytes() > kMaxHandedOffTextBytes - env->textBytes",
        "env->handedOff >= kMaxHandedOffCalls"),
    "teardown-forgets-posted-calls": (
        "an env's teardown leaves the calls posted to it where they are",
        "napi/call_lane.cpp",
        "  posted.swap(env->posted);",
        "  (void)posted;"),
}


def build_and_run(tree, name):
    os.makedirs(os.path.join(tree, "include", "zanto"), exist_ok=True)
    link = os.path.join(tree, "include", "zanto", "bridge")
    if not os.path.exists(link):
        os.symlink(os.path.join(tree, "bridge"), link)
    binary = os.path.join(tree, f"model_{len(os.listdir(tree))}")
    cxx = os.environ.get("CXX", "clang++")
    compile_cmd = [cxx, "-std=c++20", "-O1", "-w", "-I", os.path.join(tree, "include"),
                   os.path.join(tree, "tests/native/lane_model_test.cpp"), os.path.join(tree, "napi/call_lane.cpp"),
                   os.path.join(tree, "napi/call_driver.cpp"), "-lgtest", "-lgtest_main", "-pthread", "-o", binary]
    built = subprocess.run(compile_cmd, capture_output=True, text=True)
    if built.returncode != 0:
        return None, f"{name}: does not build:\n{built.stderr[-2000:]}"
    # A fixed seed: the same random schedules for every mutation.
    ran = subprocess.run([binary, "--gtest_filter=LaneModel*"], capture_output=True, text=True, timeout=600,
                         env={**os.environ, "LANE_MODEL_SEED": "1"})
    return ran.returncode == 0, ran.stdout + ran.stderr


def first_failure(output):
    """The first invariant the model reported broken (the line before its calls)."""
    lines = output.split("\n")
    for line in lines:
        if "the lanes broke an invariant" in line:  # the lanes' own run-time check, on in this build
            return line.strip()
    for i, line in enumerate(lines[1:], 1):
        if line.startswith("  calls:"):
            return lines[i - 1].strip()
    return "(see the test's output)"


def main():
    only = sys.argv[sys.argv.index("--only") + 1] if "--only" in sys.argv else None
    keep = "--keep" in sys.argv
    scratch = tempfile.mkdtemp(prefix="zanto-mutations-")
    try:
        base = os.path.join(scratch, "base")
        for source in SOURCES:
            os.makedirs(os.path.dirname(os.path.join(base, source)), exist_ok=True)
            shutil.copy(os.path.join(ROOT, source), os.path.join(base, source))
        passed, output = build_and_run(base, "unmutated")
        if not passed:
            print(f"FAIL  the unmutated sources do not pass the model test:\n{output[-3000:]}")
            return 1
        print("ok    unmutated: the model test passes")
        failures = 0
        for name, (fault, source, text, becomes) in MUTATIONS.items():
            if only and name != only:
                continue
            tree = os.path.join(scratch, name)
            shutil.copytree(base, tree, symlinks=False, ignore=shutil.ignore_patterns("model_*", "include"))
            path = os.path.join(tree, source)
            original = open(path, encoding="utf-8").read()
            if original.count(text) != 1:
                print(f"FAIL  {name}: its text is not found once in {source} (the code moved: update the mutation)")
                failures += 1
                continue
            open(path, "w", encoding="utf-8").write(original.replace(text, becomes))
            passed, output = build_and_run(tree, name)
            if passed is None:
                print(f"FAIL  {output}")
                failures += 1
            elif passed:
                print(f"FAIL  {name} ({fault}): the model test passes with it")
                failures += 1
            else:
                print(f"ok    {name} ({fault}): caught: {first_failure(output)}")
        return 1 if failures else 0
    finally:
        if keep:
            print(f"scratch copies kept in {scratch}")
        else:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
