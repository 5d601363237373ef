// Node-API chores the bridge repeats: clearing a pending exception, sorting
// out a call into JavaScript that failed, reading a typed value, reading a
// string's UTF-8 text, filling missing arguments.
//
// Contract: header-only and stateless; nothing here logs, throws a
// JavaScript error of its own (settleFailedCall puts an engine's own
// exception back) or allocates beyond the std::string it is handed, so
// each caller keeps its own log lines and errors. Every function runs on the
// JS thread of the env it is given. Engines differ in what their readers
// accept (some read a string as a number), so a typed read checks the type
// with napi_typeof first and reads only a value of that type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <string>

#include "zanto/platform_napi.h"

#pragma GCC visibility push(default)

namespace zanto {

// JS thread only. Clears a pending exception, if any; a failed query leaves it.
inline void clearPendingException(napi_env env) {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value ignored = nullptr;
    napi_get_and_clear_last_exception(env, &ignored);
  }
}

// How a call into JavaScript that did not return napi_ok ended, as
// settleFailedCall found it.
enum class FailedCall : std::uint8_t {
  threw,    // the function threw: the exception has been cleared
  stopped,  // the engine is stopping the env (process.exit() in a worker, a
            // terminated worker): an exception it left pending stays pending
  failed,   // no exception to clear, and the env still runs JavaScript
};

// JS thread only. Whether the JavaScript runtime says it is exiting: its
// `process._exiting`, which process.exit() sets before it stops the env
// (Node, and the runtimes that follow Node's process object). False when
// there is no such object or it cannot be read; an exception the reads
// raise is cleared. Call it only with no exception pending.
inline bool runtimeExiting(napi_env env) {
  napi_value global = nullptr;
  napi_value process = nullptr;
  napi_value exiting = nullptr;
  bool value = false;
  napi_valuetype type = napi_undefined;
  const bool read = napi_get_global(env, &global) == napi_ok &&
                    napi_get_named_property(env, global, "process", &process) == napi_ok &&
                    napi_typeof(env, process, &type) == napi_ok && type == napi_object &&
                    napi_get_named_property(env, process, "_exiting", &exiting) == napi_ok &&
                    napi_typeof(env, exiting, &type) == napi_ok && type == napi_boolean &&
                    napi_get_value_bool(env, exiting, &value) == napi_ok;
  if (!read) clearPendingException(env);  // a getter that threw: this read's own exception
  return read && value;
}

// JS thread only. Sorts out a napi_call_function that did not return
// napi_ok: clears the exception of a function that threw, and never one
// the engine stops the env with (clearing it cancels the stop on some
// engines: the env then runs on). `runsJavaScript()`, asked with no
// exception pending, says whether the env can still call into JavaScript;
// an env that cannot is being stopped, and the exception taken is put back
// as it was (an engine that keeps the stop elsewhere refuses it, which
// changes nothing). Deno stops a worker with null as the exception and
// takes the stop back once it is taken, so that the env still runs
// JavaScript: a null is put back when the runtime says it is exiting, and
// else was thrown, like any other value. A failed query of the exception
// leaves it and says `failed`. With `thrown`, what the function threw is left
// there when it says `threw` (describeThrown puts it in words).
template <typename RunsJavaScript>
[[nodiscard]] inline FailedCall settleFailedCall(napi_env env, RunsJavaScript runsJavaScript,
                                                 napi_value* thrown = nullptr) {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) != napi_ok) return FailedCall::failed;
  if (!pending) return runsJavaScript() ? FailedCall::failed : FailedCall::stopped;
  napi_value exception = nullptr;
  if (napi_get_and_clear_last_exception(env, &exception) != napi_ok || exception == nullptr) return FailedCall::failed;
  napi_valuetype type = napi_undefined;
  if (!runsJavaScript() ||
      (napi_typeof(env, exception, &type) == napi_ok && type == napi_null && runtimeExiting(env))) {
    napi_throw(env, exception);
    return FailedCall::stopped;
  }
  if (thrown != nullptr) *thrown = exception;
  return FailedCall::threw;
}

// JS thread only. napi_ok when `value` is of type `expected`; else the failed
// napi_typeof's status, or the mismatch's napi_*_expected status
// (napi_invalid_arg for a type without one).
[[nodiscard]] inline napi_status checkType(napi_env env, napi_value value, napi_valuetype expected) {
  napi_valuetype type = napi_undefined;
  const napi_status status = napi_typeof(env, value, &type);
  if (status != napi_ok) return status;
  if (type == expected) return napi_ok;
  switch (expected) {
    case napi_number:
      return napi_number_expected;
    case napi_boolean:
      return napi_boolean_expected;
    case napi_string:
      return napi_string_expected;
    case napi_object:
      return napi_object_expected;
    case napi_function:
      return napi_function_expected;
    case napi_bigint:
      return napi_bigint_expected;
    default:
      return napi_invalid_arg;
  }
}

// JS thread only. Step one of a UTF-8 read: the text's length in bytes,
// without its terminator. On failure returns the status, `length` untouched.
[[nodiscard]] inline napi_status utf8Length(napi_env env, napi_value value, size_t& length) {
  return napi_get_value_string_utf8(env, value, nullptr, 0, &length);
}

// JS thread only. Step two into the caller's buffer of `size` bytes: the
// text, cut to size - 1 bytes, then a NUL; `copied` is the bytes before the
// NUL. On failure returns the status, `copied` 0 and the buffer as the
// engine left it.
[[nodiscard]] inline napi_status readUtf8(napi_env env, napi_value value, char* buffer, size_t size, size_t& copied) {
  const napi_status status = napi_get_value_string_utf8(env, value, buffer, size, &copied);
  if (status != napi_ok) {
    copied = 0;
    return status;
  }
  if (size == 0) return napi_ok;
  if (copied > size - 1) copied = size - 1;  // an engine that miscounts stays inside the buffer
  buffer[copied] = '\0';
  return napi_ok;
}

// Which step of a read failed, for callers whose lines tell them apart.
enum class ReadStep : std::uint8_t {
  type,    // napi_typeof failed, or the value has another type
  length,  // a string's length could not be had
  value,   // the value (a string's bytes) could not be read
};

// JS thread only. Both steps into `out`: the text's bytes, NUL bytes
// included. A failed length leaves `out` untouched; a failed read of the
// bytes leaves it resized to the text's length, its bytes not the text's.
// Returns napi_ok or the failed step's status (and, if asked, the step).
[[nodiscard]] inline napi_status readUtf8(napi_env env, napi_value value, std::string& out,
                                          ReadStep* failed = nullptr) {
  size_t length = 0;
  napi_status status = utf8Length(env, value, length);
  if (status != napi_ok) {
    if (failed != nullptr) *failed = ReadStep::length;
    return status;
  }
  out.resize(length);
  size_t copied = 0;
  // length + 1: the engine ends the text with a NUL, which std::string allows at data()[size()].
  status = readUtf8(env, value, out.data(), length + 1, copied);
  if (status != napi_ok) {
    if (failed != nullptr) *failed = ReadStep::value;
    return status;
  }
  out.resize(copied);
  return napi_ok;
}

namespace detail {

// The one check-then-read behind every typed read: read(out, step) runs only
// on a value of `type`; a failure counts as the value step's unless read
// names another. Each read calls its Node-API reader itself: a reader's
// address taken here would be bound when the library loads (sanitizer
// builds do), and a program without a JavaScript engine could not load it.
template <typename T, typename Read>
[[nodiscard]] inline napi_status readChecked(napi_env env, napi_value value, napi_valuetype type, T& out,
                                             ReadStep* failed, Read read) {
  napi_status status = checkType(env, value, type);
  if (status != napi_ok) {
    if (failed != nullptr) *failed = ReadStep::type;
    return status;
  }
  ReadStep step = ReadStep::value;
  status = read(out, step);
  if (status != napi_ok && failed != nullptr) *failed = step;
  return status;
}

}  // namespace detail

// JS thread only. Typed reads: the type is checked first, then the value is
// read into `out`. On failure returns the status of the failed step (a
// mismatch gives napi_number_expected, napi_boolean_expected or
// napi_string_expected) and, if asked, the step; `out` is untouched unless
// a string's bytes could not be read (see readUtf8 above).
[[nodiscard]] inline napi_status readValue(napi_env env, napi_value value, double& out, ReadStep* failed = nullptr) {
  return detail::readChecked(env, value, napi_number, out, failed,
                             [&](double& o, ReadStep&) { return napi_get_value_double(env, value, &o); });
}

[[nodiscard]] inline napi_status readValue(napi_env env, napi_value value, std::int32_t& out,
                                           ReadStep* failed = nullptr) {
  return detail::readChecked(env, value, napi_number, out, failed,
                             [&](std::int32_t& o, ReadStep&) { return napi_get_value_int32(env, value, &o); });
}

[[nodiscard]] inline napi_status readValue(napi_env env, napi_value value, bool& out, ReadStep* failed = nullptr) {
  return detail::readChecked(env, value, napi_boolean, out, failed,
                             [&](bool& o, ReadStep&) { return napi_get_value_bool(env, value, &o); });
}

[[nodiscard]] inline napi_status readValue(napi_env env, napi_value value, std::string& out,
                                           ReadStep* failed = nullptr) {
  return detail::readChecked(env, value, napi_string, out, failed,
                             [&](std::string& o, ReadStep& step) { return readUtf8(env, value, o, &step); });
}

// Whether fillMissingArguments clears a pending exception (one a failed
// conversion left) before it fills the first argument.
enum class PendingException : std::uint8_t { keep, clear };

// What fillMissingArguments did; true when every argument holds a value.
struct ArgumentFill {
  bool ok = true;
  size_t failedAt = 0;           // not ok: the first argument still null
  napi_status status = napi_ok;  // not ok: napi_get_undefined's (napi_ok: it gave a null handle)
  explicit operator bool() const { return ok; }
};

// JS thread only. Gives every null handle among argv[0..argc) the value
// undefined, had once for all of them; `pending` says whether a pending
// exception is cleared first (once, and only if an argument is missing).
// Calls filled(i) after filling argument i, in order. When undefined cannot
// be had, fills nothing and says where and why (see ArgumentFill).
template <typename Filled>
[[nodiscard]] inline ArgumentFill fillMissingArguments(napi_env env, napi_value* argv, size_t argc,
                                                       PendingException pending, Filled filled) {
  napi_value undefinedValue = nullptr;
  for (size_t i = 0; i < argc; ++i) {
    if (argv[i] != nullptr) continue;
    if (undefinedValue == nullptr) {
      if (pending == PendingException::clear) clearPendingException(env);
      const napi_status status = napi_get_undefined(env, &undefinedValue);
      if (status != napi_ok || undefinedValue == nullptr) return ArgumentFill{false, i, status};
    }
    argv[i] = undefinedValue;
    filled(i);
  }
  return ArgumentFill{};
}

// JS thread only. As above, without a per-argument report.
[[nodiscard]] inline ArgumentFill fillMissingArguments(napi_env env, napi_value* argv, size_t argc,
                                                       PendingException pending) {
  return fillMissingArguments(env, argv, argc, pending, [](size_t /*index*/) {});
}

// The most of a thrown value's description (describeThrown) a log line
// carries, in bytes, "…" included.
inline constexpr size_t kMaxThrownBytes = 1024;

namespace detail {

// JS thread. A string value's UTF-8 appended to `out`, which it keeps
// within kMaxThrownBytes bytes ("…" ending a cut one, cut at a character's
// start; a NUL shown as a space, as a log line would end at it); false when
// it cannot be read or `out` has no room left. Reads no more of a long text
// than it keeps.
inline bool appendThrownText(napi_env env, napi_value value, std::string& out) {
  napi_valuetype type = napi_undefined;
  size_t length = 0;
  if (napi_typeof(env, value, &type) != napi_ok || type != napi_string || utf8Length(env, value, length) != napi_ok) {
    return false;
  }
  constexpr size_t kEllipsisBytes = sizeof("…") - 1;
  if (out.size() + kEllipsisBytes >= kMaxThrownBytes) return false;
  char buffer[kMaxThrownBytes + 1];
  size_t copied = 0;
  if (readUtf8(env, value, buffer, sizeof buffer, copied) != napi_ok) return false;
  const bool cut = length > copied || out.size() + copied > kMaxThrownBytes;
  size_t keep = copied;
  if (cut) {
    keep = kMaxThrownBytes - kEllipsisBytes > out.size() ? kMaxThrownBytes - kEllipsisBytes - out.size() : 0;
    if (keep > copied) keep = copied;
    while (keep > 0 && (static_cast<unsigned char>(buffer[keep]) & 0xC0) == 0x80) --keep;  // a character's start
  }
  for (size_t i = 0; i < keep; ++i) out += buffer[i] == '\0' ? ' ' : buffer[i];
  if (cut) out += "…";
  return true;
}

}  // namespace detail

// JS thread only, with no exception pending, after settleFailedCall said
// `threw`. What a callback threw, for a log line: an object's string `name`
// and `message` ("TypeError: bad state"), a string as it is, else its type
// ("a number"); at most kMaxThrownBytes bytes. Reading `name` or `message`
// may run JavaScript (a getter): what it throws counts as no such property
// and is cleared, unless the engine is stopping the env with it
// (settleFailedCall's rule, with `runsJavaScript`): then it is put back and
// nothing more is read. Never throws: out of memory, the description is what
// it holds so far.
template <typename RunsJavaScript>
inline std::string describeThrown(napi_env env, napi_value thrown, RunsJavaScript runsJavaScript) {
  std::string text;
  try {
    napi_valuetype type = napi_undefined;
    if (napi_typeof(env, thrown, &type) != napi_ok) return "a value of unknown type";
    if (type == napi_string) {
      if (!detail::appendThrownText(env, thrown, text)) text = "a string";
    } else if (type == napi_object || type == napi_function) {
      // Appends the property `key`, after `separator` when something came before; false when the env stops.
      const auto append = [&](const char* key, const char* separator) {
        napi_value value = nullptr;
        if (napi_get_named_property(env, thrown, key, &value) != napi_ok) {
          return settleFailedCall(env, runsJavaScript) != FailedCall::stopped;
        }
        const size_t before = text.size();
        if (before > 0) text += separator;
        if (!detail::appendThrownText(env, value, text)) text.resize(before);
        return true;
      };
      if (append("name", "") && append("message", ": ") && text.empty()) {
        text = type == napi_object ? "an object" : "a function";
      }
    } else {
      static constexpr const char* kTypeNames[] = {"undefined", "null",      "a boolean",  "a number",    "a string",
                                                   "a symbol",  "an object", "a function", "an external", "a bigint"};
      text = static_cast<size_t>(type) < std::size(kTypeNames) ? kTypeNames[type] : "a value";
    }
  } catch (const std::bad_alloc&) {
    // What it holds so far.
  }
  return text;
}

}  // namespace zanto

#pragma GCC visibility pop
