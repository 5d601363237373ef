// JsFunction records: ownership of the name, sharing of the reference.
#include <gtest/gtest.h>

#include <cstring>

#include "zanto/bridge/js_function.h"

namespace {

// Checks JsFunction's constructor and copy constructor. The constructor keeps the given name
// pointer, env and reference exactly as passed. A copy shares the env and reference but holds its
// own copy of the name text, and a null name stays null. The env and reference values are fixed
// addresses that these tests only compare, never use.
napi_env fakeEnv() { return reinterpret_cast<napi_env>(0x1000); }
napi_ref fakeRef() { return reinterpret_cast<napi_ref>(0x2000); }

// Returns a new[] array holding `text` and its terminator, the kind of name a record is given.
char* heapName(const char* text) {
  char* name = new char[std::strlen(text) + 1];
  std::strcpy(name, text);
  return name;
}

TEST(JsFunctionRecord, ConstructorAdoptsNameAndKeepsOrder) {
  char* name = heapName("setMtu");
  JsFunction record(name, fakeEnv(), fakeRef());
  EXPECT_EQ(record.name, name) << "the name array is adopted, not copied";
  EXPECT_EQ(record.env, fakeEnv());
  EXPECT_EQ(record.funcRef, fakeRef());
}

TEST(JsFunctionRecord, CopySharesReferenceAndOwnsItsName) {
  JsFunction original(heapName("addRoute"), fakeEnv(), fakeRef());
  JsFunction copy(original);
  EXPECT_EQ(copy.funcRef, original.funcRef);
  EXPECT_EQ(copy.env, original.env);
  ASSERT_NE(copy.name, original.name);
  EXPECT_STREQ(copy.name, "addRoute");
  // Writing through the original's name shows that the copy has separate storage, not just equal
  // text.
  original.name[0] = 'X';
  EXPECT_STREQ(copy.name, "addRoute") << "the copy does not see later changes";
}

TEST(JsFunctionRecord, EmptyAndNamelessRecordsCopyAsSuch) {
  JsFunction empty(nullptr, nullptr, nullptr);
  JsFunction emptyCopy(empty);
  EXPECT_EQ(emptyCopy.name, nullptr);
  EXPECT_EQ(emptyCopy.env, nullptr);
  EXPECT_EQ(emptyCopy.funcRef, nullptr);

  JsFunction nameless(nullptr, fakeEnv(), fakeRef());
  JsFunction namelessCopy(nameless);
  EXPECT_EQ(namelessCopy.name, nullptr);
  EXPECT_EQ(namelessCopy.funcRef, fakeRef());
}

// An empty but non-null name must give a non-null, zero-length copy, unlike the null name above.
TEST(JsFunctionRecord, EmptyNameIsCopiedAsEmptyText) {
  JsFunction original(heapName(""), nullptr, nullptr);
  JsFunction copy(original);
  ASSERT_NE(copy.name, nullptr);
  EXPECT_STREQ(copy.name, "");
}

}  // namespace
