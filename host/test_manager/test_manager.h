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
void spineNoArgs();
void spineInt(int value);
void spineText(const char* text);
void spineMutableText(char* text);
void spineTextAsString(const char* text);  // carried as std::string
void spineIntInt(int a, int b);
void spineTextInt(const char* text, int value);
void spineTextTextBool(const char* a, const char* b, bool flag);
void spineIntLongTextText(int code, long big, const char* a, const char* b);
}
