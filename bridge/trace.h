// Trace points through the platform's trace API (<hitrace/trace.h>).
//
// Contract: the API's five functions are weak references. The dynamic
// linker binds them when the process has the trace library (linked by the
// app, or preloaded) and leaves them null otherwise: the libraries list no
// new NEEDED library and load nothing by name, and a trace point without
// the library costs one predictable branch, its name never formatted. Any
// thread; nothing here allocates, logs or throws.
//
// What the libraries record, by name (<cb>: the callback's name):
//   zanto call <cb>           async, id per call: a thread-safe call, from
//                             the entry point's call to the end of its delivery
//   zanto thread-safe <cb>    calling thread: the entry point's thread-safe
//                             form, from its call to its return; inside it:
//   zanto lock wait <cb>      calling thread: the wait for the signature's lock
//   zanto validate <cb>       calling thread: validation and queueing on the JS thread
//   zanto hold <cb>           calling thread: the 100 ms hold after queueing
//   zanto callback <cb>       JS thread: the callback of a thread-safe call
//   zanto direct <cb>         JS thread: a direct call, its callback inside
//   zanto handed off <cb>     a mark: the call was handed off
//   zanto env stopped in <cb> a mark: the callback's env began to stop in
//                             it (process.exit() in a worker's callback)
//   zanto dropped <cb>: <why> a mark: the call will never be delivered
//   zanto dropped <n> handed-off calls: their env was torn down
//                             a mark, once per env: every handed-off call
//                             its teardown released (none per call)
//   zanto pending hand-offs <env>   counter: an env's handed-off calls not yet delivered
//   vorn call <name>          async, id per call: a dispatcher call, from the
//                             worker taking it to its callback's end
//   vorn task <name>          worker thread: the call's task
//   vorn callback <name>      JS thread: the dispatcher call's callback
//   vorn queue length         counter: calls waiting for the worker
//   quenra_log rotation       the rotation of the log file
//   quenra_log rotation failed errno=<n>   a mark
// A mark is a span of no length. Async ids are unique per name within one
// library (each library counts its own).
#pragma once

#include <hitrace/trace.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

// ZANTO_TRACE_POINTS=0 (CMake: -DZANTO_TRACE_POINTS=OFF) compiles every
// trace point out, for measuring what they cost.
#ifndef ZANTO_TRACE_POINTS
#define ZANTO_TRACE_POINTS 1
#endif

#if ZANTO_TRACE_POINTS
#pragma weak OH_HiTrace_StartTrace
#pragma weak OH_HiTrace_FinishTrace
#pragma weak OH_HiTrace_StartAsyncTrace
#pragma weak OH_HiTrace_FinishAsyncTrace
#pragma weak OH_HiTrace_CountTrace
#endif

// Hidden: each library keeps its own copy (ids, names), and the export
// table does not change.
#pragma GCC visibility push(hidden)

namespace zanto::trace {

namespace api {
// The trace API's functions: null without the trace library.
#if ZANTO_TRACE_POINTS
inline auto startTrace() { return OH_HiTrace_StartTrace; }
inline auto finishTrace() { return OH_HiTrace_FinishTrace; }
inline auto startAsyncTrace() { return OH_HiTrace_StartAsyncTrace; }
inline auto finishAsyncTrace() { return OH_HiTrace_FinishAsyncTrace; }
inline auto countTrace() { return OH_HiTrace_CountTrace; }
#else
constexpr decltype(&OH_HiTrace_StartTrace) startTrace() { return nullptr; }
constexpr decltype(&OH_HiTrace_FinishTrace) finishTrace() { return nullptr; }
constexpr decltype(&OH_HiTrace_StartAsyncTrace) startAsyncTrace() { return nullptr; }
constexpr decltype(&OH_HiTrace_FinishAsyncTrace) finishAsyncTrace() { return nullptr; }
constexpr decltype(&OH_HiTrace_CountTrace) countTrace() { return nullptr; }
#endif
}  // namespace api

// Any thread. Whether the process has the trace library.
inline bool on() { return api::startTrace() != nullptr; }

// A trace point's name, made only when the trace library is there (the
// API cannot tell whether a capture runs, so then always). "<words> %s"
// with one text, the common form, is copied, not formatted (a tenth of the
// cost); other forms go through snprintf. Cut to kMaxNameBytes at a
// character's start, so a cut name stays valid UTF-8.
class Name {
 public:
  static constexpr size_t kMaxNameBytes = 160;

  template <typename... Args>
  explicit Name(const char* format, Args... args) {
    text_[0] = '\0';
    if (!on()) return;
    if constexpr (sizeof...(Args) == 0) {
      append(format, std::strlen(format));
    } else if constexpr (sizeof...(Args) == 1 && (std::is_convertible_v<Args, const char*> && ...)) {
      const size_t length = std::strlen(format);
      if (length >= 2 && std::strcmp(format + length - 2, "%s") == 0 &&
          std::memchr(format, '%', length - 2) == nullptr) {
        append(format, length - 2);
        const char* text = (static_cast<const char*>(args), ...);
        append(text != nullptr ? text : "", std::strlen(text != nullptr ? text : ""));
      } else {
        formatted(format, args...);
      }
    } else {
      formatted(format, args...);
    }
  }
  const char* c_str() const { return text_; }

 private:
  template <typename... Args>
  void formatted(const char* format, Args... args) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    const int length = std::snprintf(text_, sizeof text_, format, args...);
#pragma GCC diagnostic pop
    used_ = length < 0 ? 0 : std::min(static_cast<size_t>(length), sizeof text_ - 1);
    text_[used_] = '\0';
    if (length >= 0 && static_cast<size_t>(length) >= sizeof text_) trimPartialCharacter();
  }
  void append(const char* text, size_t length) {
    const size_t room = sizeof text_ - 1 - used_;
    const bool cut = length > room;
    std::memcpy(text_ + used_, text, cut ? room : length);
    used_ += cut ? room : length;
    text_[used_] = '\0';
    if (cut) trimPartialCharacter();
  }
  // After a cut: drops the bytes of a character the cut split.
  void trimPartialCharacter() {
    size_t start = used_;
    while (start > 0 && (static_cast<unsigned char>(text_[start - 1]) & 0xC0) == 0x80) --start;  // continuation bytes
    if (start > 0 && static_cast<unsigned char>(text_[start - 1]) >= 0xC0) {
      const unsigned char lead = static_cast<unsigned char>(text_[start - 1]);
      const size_t whole = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      if (used_ - (start - 1) < whole) used_ = start - 1;
    }
    text_[used_] = '\0';
  }

  char text_[kMaxNameBytes];  // not cleared: only the name's bytes are written
  size_t used_ = 0;
};

// Any thread. A span on the calling thread, from here to finish() or the
// end of the scope.
class Span {
 public:
  template <typename... Args>
  explicit Span(const char* format, Args... args) : open_(on() && api::finishTrace() != nullptr) {
    if (open_) api::startTrace()(Name(format, args...).c_str());
  }
  // A span not started yet (start() opens it).
  Span() : open_(false) {}
  ~Span() { finish(); }
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

  // Opens a span not open yet. Any thread; never fails.
  template <typename... Args>
  void start(const char* format, Args... args) {
    if (open_) return;
    open_ = on() && api::finishTrace() != nullptr;
    if (open_) api::startTrace()(Name(format, args...).c_str());
  }
  explicit operator bool() const { return open_; }

  void finish() {
    if (open_) api::finishTrace()();
    open_ = false;
  }

 private:
  bool open_;
};

// Any thread. A mark: a span of no length, named by what happened.
template <typename... Args>
inline void mark(const char* format, Args... args) {
  Span(format, args...).finish();
}

// Any thread. A counter's value.
template <typename... Args>
inline void count(int64_t value, const char* format, Args... args) {
  if (const auto countTrace = api::countTrace()) countTrace(Name(format, args...).c_str(), value);
}

// Any thread. An id for an async span, never 0 (0: no span), unique among
// this library's spans of one name until 2^31 of them were made.
inline int32_t nextAsyncId() {
  static std::atomic<uint32_t> last{0};
  return static_cast<int32_t>(last.fetch_add(1, std::memory_order_relaxed) % 0x7fffffffu + 1);
}

// Any thread. Starts an async span (a call across threads); returns its id,
// or 0 when not tracing.
template <typename... Args>
[[nodiscard]] inline int32_t startAsync(const char* format, Args... args) {
  if (api::startAsyncTrace() == nullptr || api::finishAsyncTrace() == nullptr) return 0;
  const int32_t id = nextAsyncId();
  api::startAsyncTrace()(Name(format, args...).c_str(), id);
  return id;
}

// Any thread. Ends the async span `id` (nothing for 0), named as it started.
template <typename... Args>
inline void finishAsync(int32_t id, const char* format, Args... args) {
  if (id != 0 && api::finishAsyncTrace() != nullptr) api::finishAsyncTrace()(Name(format, args...).c_str(), id);
}

}  // namespace zanto::trace

#pragma GCC visibility pop
