// A test-only manager library built from the bridge's header code, used to
// exercise the call forms before and beside the real entry-point libraries.
#pragma once

#include "zanto/bridge/inapi.h"
#include "zanto/bridge/singleton.h"

class TestManager : public INapi, public Singleton<TestManager> {
 public:
  int mainThreadId = 0;
};

// Entry points, one per argument signature; any thread. Each looks up the
// callback of the same name in TestManager.
extern "C" {
void testManagerNoArgs();
void testManagerInt(int value);
void testManagerText(const char* text);
void testManagerMutableText(char* text);
void testManagerTextAsString(const char* text);  // carried as std::string
void testManagerIntInt(int a, int b);
void testManagerTextInt(const char* text, int value);
void testManagerTextTextBool(const char* a, const char* b, bool flag);
void testManagerIntLongTextText(int code, long big, const char* a, const char* b);
}
