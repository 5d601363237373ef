// The entry points the engine calls, declared from entry_points.def, and the
// name of the callback each one reaches. Every entry point: any thread,
// never fails, returns nothing; texts are read during the call only (copied
// when the callback runs later), and a null text counts as empty.
#pragma once

#pragma GCC visibility push(default)

#define TEXT(name, example) const char* name
#define MUTABLE_TEXT(name, example) char* name  // never written through
#define INT(name, example) int name
#define LONG(name, example) long name
#define BOOL(name, example) bool name

extern "C" {
#define ENTRY_POINT(entryPoint, manager, callback, signature, ...) void entryPoint(__VA_ARGS__);
#define CXX_ENTRY_POINT(...)
#include "zanto/bridge/entry_points.def"
}

// C++ linkage on purpose: the engine declares these with exactly these types.
#define ENTRY_POINT(...)
#define CXX_ENTRY_POINT(entryPoint, manager, callback, signature, ...) void entryPoint(__VA_ARGS__);
#include "zanto/bridge/entry_points.def"

#undef TEXT
#undef MUTABLE_TEXT
#undef INT
#undef LONG
#undef BOOL

#pragma GCC visibility pop

// The callback each entry point looks up in its manager's registry, under
// the entry point's own name: zanto::callbackOf::setMtu is "setMtu".
namespace zanto::callbackOf {
#define ENTRY_POINT(entryPoint, manager, callback, ...) inline constexpr char entryPoint[] = #callback;
#include "zanto/bridge/entry_points.def"
}  // namespace zanto::callbackOf
