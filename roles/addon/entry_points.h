// The engine role's view of the entry points: call one by name with
// arguments taken from JavaScript values (integrator_kit/engine's calling code).
#pragma once

#include <string>

#include "engine_entry.h"

namespace host {

using zanto::engine::EngineArg;
using zanto::engine::EntryInvoker;

// Any thread. The invoker of the named entry point (entry_points.def's, the
// test manager's, the log library's and the engine's pause), or null when
// unknown.
const EntryInvoker* findEntry(const std::string& name);

}  // namespace host
