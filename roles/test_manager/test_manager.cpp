/*
 * Defines the C entry points declared in the header. Each passes its name and its arguments, as
 * given, to dispatchToJs<TestManager>, so every argument signature reaches the TestManager
 * callback of the same name.
 */
#include "test_manager.h"

#include <string>

#include "zanto/bridge/dispatch.h"

using zanto::dispatchToJs;

extern "C" {
void testManagerNoArgs() { dispatchToJs<TestManager>("testManagerNoArgs"); }
void testManagerInt(int value) { dispatchToJs<TestManager>("testManagerInt", value); }
void testManagerText(const char* text) { dispatchToJs<TestManager>("testManagerText", text); }
void testManagerMutableText(char* text) { dispatchToJs<TestManager>("testManagerMutableText", text); }
void testManagerTextAsString(const char* text) {
  // The only form that hands dispatchToJs a std::string, built from whatever zanto::textOrEmpty
  // returns for the text, rather than the caller's pointer.
  dispatchToJs<TestManager>("testManagerTextAsString", std::string(zanto::textOrEmpty(text)));
}
void testManagerIntInt(int a, int b) { dispatchToJs<TestManager>("testManagerIntInt", a, b); }
void testManagerTextInt(const char* text, int value) { dispatchToJs<TestManager>("testManagerTextInt", text, value); }
void testManagerTextTextBool(const char* a, const char* b, bool flag) {
  dispatchToJs<TestManager>("testManagerTextTextBool", a, b, flag);
}
void testManagerIntLongTextText(int code, long big, const char* a, const char* b) {
  dispatchToJs<TestManager>("testManagerIntLongTextText", code, big, a, b);
}
}
