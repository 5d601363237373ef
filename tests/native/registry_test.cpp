// INapi registries and Singleton<T> instances.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "zanto/bridge/inapi.h"
#include "zanto/bridge/singleton.h"

namespace {

// Records carry no env here: a registry never needs one, and a record with
// an env would ready that env's JS-thread runner, which needs Node.
napi_ref refOf(uintptr_t n) { return reinterpret_cast<napi_ref>(n); }

// Returns a writable, NUL-terminated copy of text in a buffer from new[], so a test can change a
// caller's name bytes after the record was added.
char* heapName(const char* text) {
  char* name = new char[std::strlen(text) + 1];
  std::strcpy(name, text);
  return name;
}

// Adds nothing to INapi; each test builds its own on the stack, so no registration carries over
// from one test to the next.
struct Registry : INapi {};

// A lookup that finds nothing still returns a record, with funcRef, env and name all null, rather
// than failing.
TEST(Registry, UnknownNameGivesTheEmptyRecord) {
  Registry registry;
  JsFunction found = registry.getFunction("never-added");
  EXPECT_EQ(found.funcRef, nullptr);
  EXPECT_EQ(found.env, nullptr);
  EXPECT_EQ(found.name, nullptr);
  EXPECT_FALSE(registry.hasFunction("never-added"));
}

// A null record pointer registers nothing under the name.
TEST(Registry, NullRecordIsIgnored) {
  Registry registry;
  registry.addJsFunction("setMtu", nullptr);
  EXPECT_FALSE(registry.hasFunction("setMtu"));
}

// A second add under a taken key is dropped: the lookup gives funcRef 1 and the name "first", so
// the stored copy is the first record's.
TEST(Registry, FirstRegistrationStays) {
  Registry registry;
  JsFunction first(heapName("first"), nullptr, refOf(1));
  JsFunction second(heapName("second"), nullptr, refOf(2));
  registry.addJsFunction("setMtu", &first);
  registry.addJsFunction("setMtu", &second);
  JsFunction found = registry.getFunction("setMtu");
  EXPECT_EQ(found.funcRef, refOf(1));
  EXPECT_STREQ(found.name, "first");
}

TEST(Registry, StoresItsOwnCopies) {
  Registry registry;
  {
    JsFunction caller(heapName("addRoute"), nullptr, refOf(7));
    registry.addJsFunction("addRoute", &caller);
    // Changing the caller's name buffer and ref after the add, then letting the record go, shows
    // the registry kept neither the caller's pointer nor its buffer.
    caller.name[0] = 'X';
    caller.funcRef = refOf(8);
  }  // the caller's record is gone
  JsFunction found = registry.getFunction("addRoute");
  EXPECT_EQ(found.funcRef, refOf(7));
  EXPECT_STREQ(found.name, "addRoute");
  found.name[0] = 'Y';  // changing a lookup result changes nothing stored
  EXPECT_STREQ(registry.getFunction("addRoute").name, "addRoute");
}

// A null name stays null through the copy; it does not become an empty string.
TEST(Registry, NamelessRecordRoundTrips) {
  Registry registry;
  JsFunction nameless(nullptr, nullptr, refOf(3));
  registry.addJsFunction("x", &nameless);
  JsFunction found = registry.getFunction("x");
  EXPECT_EQ(found.name, nullptr);
  EXPECT_EQ(found.funcRef, refOf(3));
}

// Keys match byte for byte: a case change, a trailing space or the empty string finds nothing.
TEST(Registry, KeysAreExactBytes) {
  Registry registry;
  JsFunction record(nullptr, nullptr, refOf(1));
  registry.addJsFunction("createVpn", &record);
  for (const char* other : {"createVPN", "createvpn", "createVpn ", ""}) {
    EXPECT_FALSE(registry.hasFunction(other)) << other;
  }
  EXPECT_TRUE(registry.hasFunction("createVpn"));
  // A three-byte key with a NUL inside; "a" not matching it shows keys keep their full length and
  // are not cut at the NUL.
  std::string withNul("a\0b", 3);
  registry.addJsFunction(withNul, &record);
  EXPECT_TRUE(registry.hasFunction(withNul));
  EXPECT_FALSE(registry.hasFunction("a"));
}

// Four readers make 2000 lookups each, 8000 in all; any result with another ref or name adds to
// the atomic count.
TEST(Registry, ConcurrentLookupsOnlyRead) {
  Registry registry;
  JsFunction record(heapName("tunnelUpdateStatus"), nullptr, refOf(5));
  registry.addJsFunction("tunnelUpdateStatus", &record);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        JsFunction found = registry.getFunction("tunnelUpdateStatus");
        if (found.funcRef != refOf(5) || std::strcmp(found.name, "tunnelUpdateStatus") != 0) ++mismatches;
      }
    });
  }
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(mismatches, 0);
}

// Counts every CountedManager built in this binary, so the check of one construction holds only
// while no other code builds one.
std::atomic<int> constructions{0};

struct CountedManager : INapi, Singleton<CountedManager> {
  CountedManager() { ++constructions; }
  int mainThreadId = 0;
};

// Eight threads call GetInstance at once; one construction and eight equal pointers show a single
// shared instance.
TEST(SingletonInstance, RacingFirstUsesBuildOneInstance) {
  std::vector<std::thread> threads;
  std::vector<CountedManager*> seen(8);
  for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { seen[t] = CountedManager::GetInstance(); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(constructions, 1);
  for (CountedManager* instance : seen) EXPECT_EQ(instance, seen[0]);
  EXPECT_EQ(seen[0]->mainThreadId, 0);
  // INapi is the first base, so the object and its registry part start at the same address.
  EXPECT_EQ(static_cast<void*>(static_cast<INapi*>(seen[0])), static_cast<void*>(seen[0]))
      << "the registry base starts the object";
}

}  // namespace
