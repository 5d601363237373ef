// VornFunction's value semantics and their debug lines.
#include <gtest/gtest.h>

#include <hilog/capture.h>

#include <string>
#include <utility>
#include <vector>

#include "zanto/vornnapi/vorn_function.h"

namespace {

// Fake handles made from small integers, so records can be built and compared by handle value
// without a real Node-API environment; distinct numbers give distinct handles.
napi_env envOf(uintptr_t n) { return reinterpret_cast<napi_env>(n); }
napi_ref refOf(uintptr_t n) { return reinterpret_cast<napi_ref>(n); }

class VornFunctionTest : public ::testing::Test {
 protected:
  // Lives as long as each test, so lines() sees exactly what VornFunction logged while that test
  // ran.
  hilog_standin::QuietCapture capture_;
  // "VornFunction" lines since the last call; each is checked for its level and domain.
  static std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& line : hilog_standin::takeCaptured()) {
      // Lines with other tags are still taken from the capture, so each call empties it and the
      // next call starts fresh.
      if (line.tag != "VornFunction") continue;
      EXPECT_EQ(line.level, 3);
      EXPECT_EQ(line.domain, 0xD000000u);
      out.push_back(line.text);
    }
    return out;
  }
};

using Lines = std::vector<std::string>;

TEST_F(VornFunctionTest, DefaultRecordIsEmpty) {
  {
    VornFunction empty;
    EXPECT_FALSE(empty.isValid());
    EXPECT_TRUE(empty.isEmpty());
  }
  // The destructor line comes after the inner scope closes; an empty record logs "name=" with
  // nothing after it.
  EXPECT_EQ(lines(), (Lines{"VornFunction: 默认构造函数", "VornFunction: 析构函数 name="}));
}

TEST_F(VornFunctionTest, ValidityNeedsAllThree) {
  struct Case {
    napi_env env;
    napi_ref ref;
    const char* name;
    bool valid;
  };
  // Only the first case has env, ref and a non-empty name; each other case lacks exactly one of
  // the three, and isEmpty must be the opposite of isValid every time.
  const Case cases[] = {{envOf(1), refOf(2), "f", true},
                        {envOf(1), refOf(2), "", false},
                        {nullptr, refOf(2), "f", false},
                        {envOf(1), nullptr, "f", false}};
  for (const Case& c : cases) {
    VornFunction record(c.env, c.ref, c.name);
    EXPECT_EQ(record.isValid(), c.valid) << c.name;
    EXPECT_EQ(record.isEmpty(), !c.valid);
  }
}

TEST_F(VornFunctionTest, CopyDropsAReferenceWithoutEnvMoveKeepsIt) {
  // The record has a reference but no env; lines() then drops its constructor line so that only
  // the copy lines are checked.
  VornFunction source(nullptr, refOf(7), "orphan");
  lines();
  VornFunction copied(source);
  EXPECT_EQ(copied.funcRef, nullptr);
  EXPECT_EQ(copied.name, "orphan");
  VornFunction assigned;
  assigned = source;
  EXPECT_EQ(assigned.funcRef, nullptr);
  // Order matters: the default constructor of `assigned` logs between the copy constructor and the
  // assignment.
  EXPECT_EQ(lines(), (Lines{"VornFunction: 复制构造函数 name=orphan", "VornFunction: 默认构造函数",
                            "VornFunction: 赋值操作符 name=orphan"}));

  VornFunction moved(std::move(source));
  EXPECT_EQ(moved.funcRef, refOf(7));
  VornFunction moveAssigned;
  moveAssigned = std::move(moved);
  EXPECT_EQ(moveAssigned.funcRef, refOf(7));
  EXPECT_EQ(lines(), (Lines{"VornFunction: 移动构造函数 name=orphan", "VornFunction: 默认构造函数",
                            "VornFunction: 移动赋值操作符 name=orphan"}));
}

TEST_F(VornFunctionTest, MovesEmptyTheSource) {
  VornFunction source(envOf(1), refOf(2), "onData");
  VornFunction target(std::move(source));
  EXPECT_EQ(target.name, "onData");
  EXPECT_EQ(target.env, envOf(1));
  // A move leaves all three fields of the source empty, not just the reference.
  EXPECT_EQ(source.funcRef, nullptr);
  EXPECT_EQ(source.env, nullptr);
  EXPECT_EQ(source.name, "");

  VornFunction other(envOf(3), refOf(4), "second");
  lines();
  target = std::move(other);
  // The logged name is "second" even though `other` is emptied by the move.
  EXPECT_EQ(lines(), (Lines{"VornFunction: 移动赋值操作符 name=second"})) << "the source's name, before the move";
  EXPECT_EQ(target.funcRef, refOf(4));
  EXPECT_EQ(other.funcRef, nullptr);
  EXPECT_EQ(other.env, nullptr);
  EXPECT_EQ(other.name, "");
}

TEST_F(VornFunctionTest, SelfAssignmentChangesAndLogsNothing) {
  VornFunction record(envOf(1), refOf(2), "self");
  VornFunction& alias = record;
  lines();
  // alias is the same object, so both assignments are self-assignments: the record stays valid and
  // no line is logged.
  record = alias;
  record = std::move(alias);
  EXPECT_EQ(lines(), Lines{});
  EXPECT_TRUE(record.isValid());
  EXPECT_EQ(record.name, "self");
}

TEST_F(VornFunctionTest, DestroyingARecordLeavesCopiesTheirReference) {
  // Built on the heap so the original can be destroyed while its copy lives on.
  auto* first = new VornFunction(envOf(1), refOf(9), "shared");
  VornFunction copy(*first);
  delete first;
  EXPECT_EQ(copy.funcRef, refOf(9));
  // cleanup() clears only funcRef; env keeps its value.
  copy.cleanup();
  EXPECT_EQ(copy.funcRef, nullptr) << "cleanup forgets the reference";
  EXPECT_EQ(copy.env, envOf(1));
}

}  // namespace
