// Test-only side of the trace stand-in, outside the device API: only
// tests and the host tools include it.
#pragma once

namespace hitrace_standin {

// Any thread. Appends the events recorded so far and not yet in the file to
// it now. Returns false when that write fails (the events are then dropped
// and counted); true when it succeeds or nothing is waiting, also when
// nothing is recorded (ZANTO_HITRACE_OUT unset, empty or unopenable). Never
// throws.
bool flush() noexcept;

}  // namespace hitrace_standin
