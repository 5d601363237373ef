// LogHelper: the log manager of libzanto_log.
#pragma once

#include <string>

#include "zanto/bridge/inapi.h"
#include "zanto/bridge/singleton.h"
#include "zanto/platform_napi.h"

#pragma GCC visibility push(default)

class LogHelper : public INapi, public Singleton<LogHelper> {
 public:
  LogHelper();           // out of line, in libzanto_log: see Singleton
  int mainThreadId = 0;  // the JS thread, set by each successful registerLogFunction

  // Any thread. Format printf-style and write the text through quenra_log
  // unchanged (a '%' in it stays). The tag is accepted and not written; the
  // level is not written either. A format that fails writes nothing.
  static void info(std::string tag, std::string format, ...);
  static void debug(std::string tag, std::string format, ...);
  static void error(std::string tag, std::string format, ...);
  static void warn(std::string tag, std::string format, ...);
  static void fatal(std::string tag, std::string format, ...);

  // Any thread. Copies of the debug paths (empty until set) and their
  // setters; guarded, so readers never race a setter. Never fail. Once the
  // process is exiting the getters give an empty text, the setters do nothing.
  std::string getStrongswanDebugPath();
  void setStrongswanDebugPath(std::string path);
  std::string getLogicDebugPath();
  void setLogicDebugPath(std::string path);

  // JS callback registerLogFunction(name, fn), JS thread: registers fn under
  // name in this manager and records the JS thread as mainThreadId. Throws
  // "Wrong number of arguments" / "Wrong arguments" / the last Node-API error.
  // A name already held keeps its first function. Returns undefined.
  static napi_value registerLogFunction(napi_env env, napi_callback_info info);

 private:
  std::string strongswanDebugPath;
  std::string logicDebugPath;
};

// GetInstance() of the log manager is exported out of line by libzanto_log.
extern template class Singleton<LogHelper>;

extern "C" {
// Any thread. A new heap copy of the strongSwan debug path (empty when unset,
// or once the process is exiting) for the caller to free(); null only when
// the copy cannot be allocated.
char* get_strongswan_debug_path();
}

#pragma GCC visibility pop
