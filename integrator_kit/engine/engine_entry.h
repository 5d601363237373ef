// How a stand-in engine calls an entry point: arguments taken from
// JavaScript values, held as the engine would hold them, and passed to the
// entry point's C parameters. Shared by the installed engine stand-in
// (zanto_engine.node) and the tests' host addon.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "zanto/bridge/entry_points.h"
#include "zanto/platform_napi.h"

namespace zanto::engine {

// One argument as the engine holds it; the entry point's parameter type
// decides which field is used.
struct EngineArg {
  int64_t integer = 0;
  bool flag = false;
  bool isNullText = false;
  std::string text;
};

// Any thread: calls one entry point with the arguments (missing ones count
// as 0, false or a null text). Never throws but std::bad_alloc.
using EntryInvoker = std::function<void(const std::vector<EngineArg>&)>;

// JS thread. A JavaScript value as an argument: a number (truncated), a
// bigint, a boolean, a string (its UTF-8), a Buffer (its bytes, as they
// are); anything else is a null text. Never fails: an unreadable value reads
// as the null text.
// JS thread. A string value's UTF-8 text; empty for any other value or when
// Node-API fails.
std::string textOf(napi_env env, napi_value value);

EngineArg argOf(napi_env env, napi_value value);

// A text parameter gets a heap copy that is scribbled over and freed as soon
// as the entry point returns, as an engine freeing its buffers would.
struct EngineText {
  char* buffer = nullptr;
  explicit EngineText(const EngineArg& arg) {
    if (arg.isNullText) return;
    buffer = static_cast<char*>(std::malloc(arg.text.size() + 1));
    if (buffer == nullptr) throw std::bad_alloc();
    std::memcpy(buffer, arg.text.c_str(), arg.text.size() + 1);
  }
  ~EngineText() {
    if (buffer == nullptr) return;
    std::memset(buffer, 'X', std::strlen(buffer));
    std::free(buffer);
  }
  EngineText(const EngineText&) = delete;
  EngineText& operator=(const EngineText&) = delete;
};

template <typename P>
struct Param;
template <>
struct Param<int> {
  using Holder = int;
  static int hold(const EngineArg& a) { return static_cast<int>(a.integer); }
  static int pass(int v) { return v; }
};
template <>
struct Param<long> {
  using Holder = long;
  static long hold(const EngineArg& a) { return static_cast<long>(a.integer); }
  static long pass(long v) { return v; }
};
template <>
struct Param<bool> {
  using Holder = bool;
  static bool hold(const EngineArg& a) { return a.flag; }
  static bool pass(bool v) { return v; }
};
template <>
struct Param<const char*> {
  using Holder = std::unique_ptr<EngineText>;
  static Holder hold(const EngineArg& a) { return std::make_unique<EngineText>(a); }
  static const char* pass(const Holder& h) { return h->buffer; }
};
template <>
struct Param<char*> {
  using Holder = std::unique_ptr<EngineText>;
  static Holder hold(const EngineArg& a) { return std::make_unique<EngineText>(a); }
  static char* pass(const Holder& h) { return h->buffer; }
};

template <typename... P, size_t... I>
void callWith(void (*fn)(P...), const std::vector<EngineArg>& args, std::index_sequence<I...>) {
  std::tuple<typename Param<P>::Holder...> held{Param<P>::hold(I < args.size() ? args[I] : EngineArg{})...};
  fn(Param<P>::pass(std::get<I>(held))...);
}

// The invoker of the entry point `fn`; it may run on any thread.
template <typename... P>
EntryInvoker invokerOf(void (*fn)(P...)) {
  return [fn](const std::vector<EngineArg>& args) { callWith(fn, args, std::index_sequence_for<P...>{}); };
}

// A C parameter's kind, as JavaScript sees it: a text, an int, a long or a bool.
enum ParamKind { TEXT, INT, LONG, BOOL };

template <typename P>
constexpr ParamKind kindOf() {
  if constexpr (std::is_same_v<P, const char*> || std::is_same_v<P, char*>) {
    return TEXT;
  } else if constexpr (std::is_same_v<P, int>) {
    return INT;
  } else if constexpr (std::is_same_v<P, long>) {
    return LONG;
  } else {
    static_assert(std::is_same_v<P, bool>, "a parameter type with no kind");
    return BOOL;
  }
}

// The kinds of an entry point's parameters, in order.
template <typename... P>
std::vector<ParamKind> kindsOf(void (*)(P...)) {
  return {kindOf<P>()...};
}

}  // namespace zanto::engine
