#include "test_manager.h"

#include <string>

#include "zanto/bridge/dispatch.h"

using zanto::callJsCallback;

extern "C" {
void spineNoArgs() { callJsCallback<TestManager>("spineNoArgs"); }
void spineInt(int value) { callJsCallback<TestManager>("spineInt", value); }
void spineText(const char* text) { callJsCallback<TestManager>("spineText", text); }
void spineMutableText(char* text) { callJsCallback<TestManager>("spineMutableText", text); }
void spineTextAsString(const char* text) {
  callJsCallback<TestManager>("spineTextAsString", std::string(zanto::textOrEmpty(text)));
}
void spineIntInt(int a, int b) { callJsCallback<TestManager>("spineIntInt", a, b); }
void spineTextInt(const char* text, int value) { callJsCallback<TestManager>("spineTextInt", text, value); }
void spineTextTextBool(const char* a, const char* b, bool flag) {
  callJsCallback<TestManager>("spineTextTextBool", a, b, flag);
}
void spineIntLongTextText(int code, long big, const char* a, const char* b) {
  callJsCallback<TestManager>("spineIntLongTextText", code, big, a, b);
}
}
