/*
 * Defines TestManager's entry points with C linkage. Each passes its arguments, unchanged and in
 * order, to dispatchToJs<TestManager> under a callback name equal to its own name. The one
 * exception is spineTextAsString.
 */
#include "test_manager.h"

#include <string>

#include "zanto/bridge/dispatch.h"

using zanto::dispatchToJs;

extern "C" {
void spineNoArgs() { dispatchToJs<TestManager>("spineNoArgs"); }
void spineInt(int value) { dispatchToJs<TestManager>("spineInt", value); }
void spineText(const char* text) { dispatchToJs<TestManager>("spineText", text); }
void spineMutableText(char* text) { dispatchToJs<TestManager>("spineMutableText", text); }
// Builds an owned std::string from textOrEmpty's result, so the dispatched value no longer points
// into the caller's buffer.
void spineTextAsString(const char* text) {
  dispatchToJs<TestManager>("spineTextAsString", std::string(zanto::textOrEmpty(text)));
}
void spineIntInt(int a, int b) { dispatchToJs<TestManager>("spineIntInt", a, b); }
void spineTextInt(const char* text, int value) { dispatchToJs<TestManager>("spineTextInt", text, value); }
void spineTextTextBool(const char* a, const char* b, bool flag) {
  dispatchToJs<TestManager>("spineTextTextBool", a, b, flag);
}
void spineIntLongTextText(int code, long big, const char* a, const char* b) {
  dispatchToJs<TestManager>("spineIntLongTextText", code, big, a, b);
}
}
