// The engine role's view of the entry points: call one by name with
// arguments taken from JavaScript values.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host {

// One argument as the engine holds it; the entry point's parameter type
// decides which field is used.
struct EngineArg {
  int64_t integer = 0;
  bool flag = false;
  bool isNullText = false;
  std::string text;
};

using EntryInvoker = std::function<void(const std::vector<EngineArg>&)>;

// Any thread. The invoker of the named entry point, or null when unknown.
const EntryInvoker* findEntry(const std::string& name);

}  // namespace host
