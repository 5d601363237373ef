// The entry points the engine calls, declared from entry_points.def, and the
// callback each one reaches. Every entry point: any thread, never fails,
// returns nothing; texts are read during the call only (copied when the
// callback runs later), and a null text counts as empty.
//
// The table's macro names are saved and given back around it, so that an
// includer's own TEXT, INT, BOOL or MANAGER survive this header.
#pragma once

#pragma push_macro("MANAGER")
#pragma push_macro("ENTRY_POINT")
#pragma push_macro("CXX_ENTRY_POINT")
#pragma push_macro("TEXT")
#pragma push_macro("MUTABLE_TEXT")
#pragma push_macro("INT")
#pragma push_macro("LONG")
#pragma push_macro("BOOL")
#undef MANAGER
#undef ENTRY_POINT
#undef CXX_ENTRY_POINT
#undef TEXT
#undef MUTABLE_TEXT
#undef INT
#undef LONG
#undef BOOL

// Default visibility from the managers' first declaration on: g++ takes a
// class's visibility from there, and the managers' shared state must stay
// visible in a module built with hidden visibility.
#pragma GCC visibility push(default)

// The managers, each the registry its entry points' callbacks are looked up in.
// NOLINTNEXTLINE(bugprone-macro-parentheses): a class name, which parentheses would not declare
#define MANAGER(manager, library, carries) class manager;
#define ENTRY_POINT(...)
#include "zanto/bridge/entry_points.def"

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

namespace zanto {

// An entry point's callback: its name, looked up in Manager's registry.
// zanto::dispatchToJs takes it, so that an entry point reaches the manager
// its row names, and no other.
template <typename Manager>
struct EntryCallback {
  const char* name;
};

// Each entry point's callback, under the entry point's own name:
// zanto::callbackOf::reStartVpn is VpnManger's "restartVpn".
namespace callbackOf {
#define ENTRY_POINT(entryPoint, manager, callback, ...) inline constexpr EntryCallback<::manager> entryPoint{#callback};
#include "zanto/bridge/entry_points.def"
}  // namespace callbackOf

}  // namespace zanto

#pragma pop_macro("MANAGER")
#pragma pop_macro("ENTRY_POINT")
#pragma pop_macro("CXX_ENTRY_POINT")
#pragma pop_macro("TEXT")
#pragma pop_macro("MUTABLE_TEXT")
#pragma pop_macro("INT")
#pragma pop_macro("LONG")
#pragma pop_macro("BOOL")
