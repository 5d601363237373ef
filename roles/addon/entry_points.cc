#include "entry_points.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "test_manager.h"
#include "zanto/log/log_helper.h"
#include "zanto/log/quenra_log.h"

namespace host {

namespace {

using zanto::engine::invokerOf;

// The log library as the engine uses it.
void logMessage(const char* text) { quenra_log("%s", text); }
void logBuffer(const char* tag, const char* data) { morvex_log(tag, data, static_cast<int64_t>(std::strlen(data))); }
// Not an entry point: an engine thread pausing between its calls.
void pauseMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
void readDebugPath() {
  char* path = get_strongswan_debug_path();
  quenra_log("strongSwan debug path: %s", path != nullptr ? path : "(none)");
  std::free(path);
}

}  // namespace

const EntryInvoker* findEntry(const std::string& name) {
  // Never destroyed: engine threads hold pointers into it while the process exits.
  static const auto* const table = new std::map<std::string, EntryInvoker>{
      {"testManagerNoArgs", invokerOf(testManagerNoArgs)},
      {"testManagerInt", invokerOf(testManagerInt)},
      {"testManagerText", invokerOf(testManagerText)},
      {"testManagerMutableText", invokerOf(testManagerMutableText)},
      {"testManagerTextAsString", invokerOf(testManagerTextAsString)},
      {"testManagerIntInt", invokerOf(testManagerIntInt)},
      {"testManagerTextInt", invokerOf(testManagerTextInt)},
      {"testManagerTextTextBool", invokerOf(testManagerTextTextBool)},
      {"testManagerIntLongTextText", invokerOf(testManagerIntLongTextText)},
  // The entry-point libraries' rows.
#define ENTRY_POINT(name, ...) {#name, invokerOf(name)},
#include "zanto/bridge/entry_points.def"
      // libzanto_log
      {"quenra_log", invokerOf(logMessage)},
      {"morvex_log", invokerOf(logBuffer)},
      {"get_strongswan_debug_path", invokerOf(readDebugPath)},
      {"enginePause", invokerOf(pauseMs)},
  };
  auto it = table->find(name);
  return it == table->end() ? nullptr : &it->second;
}

}  // namespace host
