// The dispatcher's trace points for one queued call (see zanto/bridge/trace.h
// for every name): its async span "vorn call <name>" from the worker taking
// it to the end of its callback, and the queue's length. Internal to
// libVornNapi; each does nothing without the trace library.
#pragma once

#include <cstddef>
#include <string>

struct VornThreadSafeContext;

namespace vorn_trace {

// Worker thread, the call just taken from the queue: its span begins, and
// the queue's length (`stillQueued`) is counted. Never throws.
void callTaken(const VornThreadSafeContext* call, const std::string& name, size_t stillQueued) noexcept;

// Any thread: the call's callback ended (JS thread), or its task let go of
// it (worker). The span ends at the first of the two. Never throws.
void callEnded(const VornThreadSafeContext* call) noexcept;

}  // namespace vorn_trace
