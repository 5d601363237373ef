// zanto_frontend.node: the front end's native module. It does, on the JS
// thread, what the libraries expect of the front end before the engine
// calls in: register the JavaScript callbacks by name, record the JS
// thread, set the log and debug paths. index.d.ts beside it types every
// function below, and entry_points.d.ts every callback name; both this
// module's table of known names and those declarations come from the
// bridge's table of entry points (zanto/bridge/entry_points.def).
//
// Every exported function runs on the JS thread of the env that calls it
// (Node-API calls them nowhere else). Bad input throws a JavaScript error
// that names the problem and changes nothing; no C++ exception leaves this
// file.
#include <zanto/auth/auth_manager.h>
#include <zanto/bridge/napi_chores.h>
#include <zanto/bridge/process.h>
#include <zanto/config/config_manager.h>
#include <zanto/log/log_helper.h>
#include <zanto/log/quenra_log.h>
#include <zanto/napi/napi_helper.h>
#include <zanto/spa/spa_manager.h>
#include <zanto/tunnel/tunnel_managers.h>
#include <zanto/user/user_manager.h>
#include <zanto/vornnapi/vorn_napi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// The registries: the six managers whose callbacks entry points call (from
// the table), then the two whose names are free.

struct Manager {
  const char* name;
  INapi* (*registry)();
  int& (*jsThreadId)();
};

constexpr Manager kManagers[] = {
#define MANAGER(M, library, carries) \
  {#M, [] { return static_cast<INapi*>(M::GetInstance()); }, []() -> int& { return M::GetInstance()->mainThreadId; }},
#define ENTRY_POINT(...)
#include <zanto/bridge/entry_points.def>
};

struct KnownCallback {
  std::string_view manager;
  std::string_view name;
  std::string_view entryPoint;
};

constexpr KnownCallback kCallbacks[] = {
#define ENTRY_POINT(entryPoint, manager, callback, ...) {#manager, #callback, #entryPoint},
#include <zanto/bridge/entry_points.def>
};

constexpr const char* kLogHelper = "LogHelper";    // registered through registerLogFunction
constexpr const char* kNapiHelper = "NapiHelper";  // registered through registerFunction

// The log path's buffer holds this many bytes before its NUL.
constexpr size_t kMaxLogPathBytes = sizeof quenraloginfo - 1;

const Manager* findManager(std::string_view name) {
  for (const Manager& manager : kManagers) {
    if (name == manager.name) return &manager;
  }
  return nullptr;
}

std::string registryNames() {
  std::string names;
  for (const Manager& manager : kManagers) names.append(manager.name).append(", ");
  return names.append(kLogHelper).append(", ").append(kNapiHelper);
}

// ---------------------------------------------------------------------------
// Errors: each thrown as a JavaScript error with a code, for callers that
// tell them apart.

napi_value throwTypeError(napi_env env, const char* code, const std::string& message) {
  napi_throw_type_error(env, code, message.c_str());
  return nullptr;
}

const char* typeName(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, value, &type) != napi_ok) return "an unreadable value";
  switch (type) {
    case napi_undefined:
      return "undefined";
    case napi_null:
      return "null";
    case napi_boolean:
      return "boolean";
    case napi_number:
      return "number";
    case napi_string:
      return "string";
    case napi_symbol:
      return "symbol";
    case napi_object:
      return "object";
    case napi_function:
      return "function";
    case napi_external:
      return "external";
    case napi_bigint:
      return "bigint";
  }
  return "unknown";
}

// Throws the last Node-API error unless an exception is pending already.
napi_value throwLastError(napi_env env, const char* doing) {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) return nullptr;
  const napi_extended_error_info* info = nullptr;
  napi_get_last_error_info(env, &info);
  const char* message = info != nullptr && info->error_message != nullptr ? info->error_message : "unknown error";
  napi_throw_error(env, "ERR_ZANTO_NAPI", (std::string(doing) + ": " + message).c_str());
  return nullptr;
}

// Whether a JavaScript string is well-formed UTF-16. A lone surrogate has
// no UTF-8 form: the engine reads it as U+FFFD, so two different texts would
// reach the libraries as one.
bool isWellFormed(napi_env env, napi_value value) {
  size_t length = 0;
  if (napi_get_value_string_utf16(env, value, nullptr, 0, &length) != napi_ok) return false;
  std::u16string units(length + 1, u'\0');
  if (napi_get_value_string_utf16(env, value, units.data(), units.size(), &length) != napi_ok) return false;
  for (size_t i = 0; i < length; ++i) {
    const bool high = units[i] >= 0xD800 && units[i] <= 0xDBFF;
    const bool low = units[i] >= 0xDC00 && units[i] <= 0xDFFF;
    if (high && i + 1 < length && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      ++i;  // a pair
    } else if (high || low) {
      return false;
    }
  }
  return true;
}

// Reads a string argument into `text`, else throws: "<what> must be a
// string (got <type>)"; longer than maxBytes of UTF-8 (a RangeError, checked
// before the text is copied); a NUL character (the libraries keep C
// strings, which would end there); a lone surrogate.
bool readText(napi_env env, napi_value value, const std::string& what, std::string& text, size_t maxBytes = SIZE_MAX) {
  size_t length = 0;
  if (zanto::checkType(env, value, napi_string) != napi_ok || zanto::utf8Length(env, value, length) != napi_ok) {
    throwTypeError(env, "ERR_ZANTO_INVALID_ARG", what + " must be a string (got " + typeName(env, value) + ")");
    return false;
  }
  if (length > maxBytes) {
    napi_throw_range_error(
        env, "ERR_ZANTO_PATH_TOO_LONG",
        (what + " is " + std::to_string(length) + " bytes of UTF-8; at most " + std::to_string(maxBytes) + " fit")
            .c_str());
    return false;
  }
  if (zanto::readValue(env, value, text) != napi_ok) {
    throwLastError(env, what.c_str());
    return false;
  }
  if (text.find('\0') != std::string::npos) {
    throwTypeError(env, "ERR_ZANTO_NUL_IN_TEXT", what + " holds a NUL character");
    return false;
  }
  if (!isWellFormed(env, value)) {
    throwTypeError(env, "ERR_ZANTO_LONE_SURROGATE", what + " holds a lone surrogate, which UTF-8 cannot carry");
    return false;
  }
  return true;
}

// A name shown in a message: in double quotes, control characters written
// as \uXXXX as JSON would, and cut (at a character's start) past
// kMaxShownBytes, so that a huge name makes a short message.
constexpr size_t kMaxShownBytes = 100;

std::string quoted(std::string_view text) {
  size_t shown = text.size();
  if (shown > kMaxShownBytes) {
    shown = kMaxShownBytes;
    while (shown > 0 && (static_cast<unsigned char>(text[shown]) & 0xC0) == 0x80) --shown;  // a continuation byte
  }
  std::string out = "\"";
  for (const char c : text.substr(0, shown)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      (void)std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));  // 6 characters fit
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + (shown < text.size() ? "...\" (" + std::to_string(text.size()) + " bytes)" : "\"");
}

// Runs body; a C++ exception it lets out becomes a JavaScript error.
template <typename Body>
napi_value guarded(napi_env env, Body body) {
  try {
    return body();
  } catch (const std::exception& error) {
    napi_throw_error(env, "ERR_ZANTO_INTERNAL", error.what());
  } catch (...) {
    napi_throw_error(env, "ERR_ZANTO_INTERNAL", "unknown C++ exception");
  }
  return nullptr;
}

// Fetches exactly `count` (at least 1) arguments of `function`; else throws.
bool readArguments(napi_env env, napi_callback_info info, const char* function, size_t count, napi_value* argv) {
  size_t given = count;
  if (napi_get_cb_info(env, info, &given, argv, nullptr, nullptr) != napi_ok) {
    throwLastError(env, function);
    return false;
  }
  if (given != count) {
    throwTypeError(env, "ERR_ZANTO_INVALID_ARG",
                   std::string(function) + " takes " + std::to_string(count) + " argument" + (count == 1 ? "" : "s") +
                       ", got " + std::to_string(given));
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Callback names: what is wrong with a name a manager does not call.

size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      const bool same = a[i - 1] == b[j - 1];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

bool isCallbackOf(std::string_view manager, std::string_view name) {
  return std::any_of(std::begin(kCallbacks), std::end(kCallbacks),
                     [&](const KnownCallback& c) { return c.manager == manager && c.name == name; });
}

// The error for `name` under `manager`, which does not call it: the manager
// that does, else the entry point of that name, else the nearest name.
// `origin` follows the message (where the name came from), when not empty.
napi_value throwUnknownCallback(napi_env env, std::string_view manager, const std::string& name,
                                const std::string& origin) {
  for (const KnownCallback& c : kCallbacks) {
    if (c.name == name) {
      return throwTypeError(
          env, "ERR_ZANTO_WRONG_MANAGER",
          quoted(name) + " is a callback of " + std::string(c.manager) + ", not of " + std::string(manager) + origin);
    }
  }
  std::string message = std::string(manager) + " has no callback " + quoted(name);
  for (const KnownCallback& c : kCallbacks) {
    if (c.entryPoint == name) {
      message += ": " + name + " is the entry point, its callback is " + quoted(c.name);
      if (c.manager != manager) message += " of " + std::string(c.manager);
      return throwTypeError(env, "ERR_ZANTO_UNKNOWN_CALLBACK", message + origin);
    }
  }
  const KnownCallback* nearest = nullptr;
  size_t best = SIZE_MAX;
  for (const KnownCallback& c : kCallbacks) {
    if (c.manager != manager || name.size() > kMaxShownBytes) continue;  // a long name is near none
    const size_t distance = editDistance(name, c.name);
    if (distance < best) best = distance, nearest = &c;
  }
  if (nearest != nullptr) message += "; the nearest is " + quoted(nearest->name);
  return throwTypeError(env, "ERR_ZANTO_UNKNOWN_CALLBACK", message + origin);
}

// ---------------------------------------------------------------------------
// registerCallbacks(registry, {name: fn, ...})

struct Entry {
  std::string name;
  napi_value fn;
};

// The string-keyed property names of `object` itself, enumerable or not (a
// class's methods are not).
bool ownNames(napi_env env, napi_value object, napi_value& keys, uint32_t& count) {
  const auto filter = static_cast<napi_key_filter>(napi_key_all_properties | napi_key_skip_symbols);
  return napi_get_all_property_names(env, object, napi_key_own_only, filter, napi_key_numbers_to_strings, &keys) ==
             napi_ok &&
         napi_get_array_length(env, keys, &count) == napi_ok;
}

// The entries of `callbacks`, each checked for `registry`; throws (and
// returns false) at the first wrong one. They are the object's own
// string-keyed properties, enumerable or not, then, up its prototype chain to
// Object.prototype (not included), every string-keyed property of each
// prototype but `constructor`: a class instance's methods, which are neither own nor
// enumerable, count as a plain object's functions do, the nearest of a name
// winning. So nothing the object holds is left out unsaid.
bool readEntries(napi_env env, napi_value object, std::string_view registry, const Manager* manager,
                 std::vector<Entry>& entries) {
  napi_value global = nullptr, objectConstructor = nullptr, objectPrototype = nullptr;
  if (napi_get_global(env, &global) != napi_ok ||
      napi_get_named_property(env, global, "Object", &objectConstructor) != napi_ok ||
      napi_get_named_property(env, objectConstructor, "prototype", &objectPrototype) != napi_ok) {
    throwLastError(env, "registerCallbacks: reading Object.prototype");
    return false;
  }
  napi_value firstPrototype = nullptr;
  bool plain = false;  // made by an object literal (or with no prototype): not a class instance
  if (napi_get_prototype(env, object, &firstPrototype) != napi_ok ||
      napi_strict_equals(env, firstPrototype, objectPrototype, &plain) != napi_ok) {
    throwLastError(env, "registerCallbacks: reading the object's prototype");
    return false;
  }
  plain = plain || zanto::checkType(env, firstPrototype, napi_object) != napi_ok;
  std::set<std::string> seen;
  napi_value holder = object;  // the object, then each prototype
  for (bool inherited = false;; inherited = true) {
    napi_value keys = nullptr;
    uint32_t count = 0;
    if (!ownNames(env, holder, keys, count)) {
      throwLastError(env, "registerCallbacks: reading the callbacks' names");
      return false;
    }
    const std::string origin =
        inherited ? " (a method the object inherits: registerCallbacks takes every method up to Object.prototype)"
        : plain   ? ""
                  : " (an own property of the object, such as a class field: every one must be a callback)";
    for (uint32_t i = 0; i < count; ++i) {
      napi_value key = nullptr;
      Entry entry;
      if (napi_get_element(env, keys, i, &key) != napi_ok || zanto::readValue(env, key, entry.name) != napi_ok) {
        throwLastError(env, "registerCallbacks: reading a callback's name");
        return false;
      }
      if (inherited && entry.name == "constructor") continue;
      if (!seen.insert(entry.name).second) continue;  // a nearer property of that name was taken
      // Read through the object: a getter sees it as `this`.
      if (napi_get_property(env, object, key, &entry.fn) != napi_ok) {
        throwLastError(env, "registerCallbacks: reading a callback");  // a getter's exception stays as it is
        return false;
      }
      const std::string label = std::string(registry) + "'s callback " + quoted(entry.name);
      if (manager != nullptr && !isCallbackOf(registry, entry.name)) {
        throwUnknownCallback(env, registry, entry.name, origin);
        return false;
      }
      if (entry.name.find('\0') != std::string::npos) {
        throwTypeError(env, "ERR_ZANTO_NUL_IN_TEXT", label + " holds a NUL character in its name");
        return false;
      }
      if (!isWellFormed(env, key)) {
        throwTypeError(env, "ERR_ZANTO_LONE_SURROGATE",
                       label + " holds a lone surrogate in its name, which UTF-8 cannot carry");
        return false;
      }
      if (zanto::checkType(env, entry.fn, napi_function) != napi_ok) {
        std::string message = label;
        message += " is not a function (got ";
        message += typeName(env, entry.fn);
        message += ")";
        message += origin;
        throwTypeError(env, "ERR_ZANTO_NOT_A_FUNCTION", message);
        return false;
      }
      entries.push_back(std::move(entry));
    }
    napi_value prototype = nullptr;
    bool isObjectPrototype = false;
    if (napi_get_prototype(env, holder, &prototype) != napi_ok ||
        napi_strict_equals(env, prototype, objectPrototype, &isObjectPrototype) != napi_ok) {
      throwLastError(env, "registerCallbacks: reading the object's prototype");
      return false;
    }
    if (isObjectPrototype) return true;
    // A function's own properties (length, name, prototype, and what it
    // inherits from Function.prototype) are no callbacks: say so rather than
    // take what it holds for nothing.
    if (zanto::checkType(env, prototype, napi_function) == napi_ok) {
      throwTypeError(env, "ERR_ZANTO_INVALID_ARG",
                     "registerCallbacks: the callbacks inherit from a function, whose properties are not callbacks: "
                     "pass an object literal or a class instance");
      return false;
    }
    if (zanto::checkType(env, prototype, napi_object) != napi_ok) return true;  // null: the chain ends
    holder = prototype;
  }
}

// Each entry's function bound to the object that held it, so that a
// method's `this` is its object when the engine calls it (as it would be
// called as object.method()); an arrow function keeps its own.
bool bindEntries(napi_env env, napi_value object, std::vector<Entry>& entries) {
  napi_value global = nullptr, functionConstructor = nullptr, functionPrototype = nullptr, bind = nullptr;
  if (napi_get_global(env, &global) != napi_ok ||
      napi_get_named_property(env, global, "Function", &functionConstructor) != napi_ok ||
      napi_get_named_property(env, functionConstructor, "prototype", &functionPrototype) != napi_ok ||
      napi_get_named_property(env, functionPrototype, "bind", &bind) != napi_ok) {
    throwLastError(env, "registerCallbacks: reading Function.prototype.bind");
    return false;
  }
  for (Entry& entry : entries) {
    if (napi_call_function(env, entry.fn, bind, 1, &object, &entry.fn) != napi_ok) {
      throwLastError(env, "registerCallbacks: binding a callback to its object");
      return false;
    }
  }
  return true;
}

// Stores fn under name in a manager, as its registrar must: a reference
// (count 1, never released) in this env and a record owning its name.
bool registerInManager(napi_env env, const Manager& manager, const Entry& entry) {
  napi_ref ref = nullptr;
  if (napi_create_reference(env, entry.fn, 1, &ref) != napi_ok) {
    throwLastError(env, "registerCallbacks: referencing a callback");
    return false;
  }
  JsFunction record(zanto::copyRecordName(entry.name.c_str()), env, ref);
  manager.registry()->addJsFunction(entry.name, &record);
  return true;
}

// Calls one of the libraries' own registration callbacks, (name, fn), the
// way JavaScript would: its checks and its duties (the log manager records
// its JS thread) stay its own.
bool registerThrough(napi_env env, napi_callback callback, const Entry& entry) {
  napi_value function = nullptr, global = nullptr, name = nullptr, ignored = nullptr;
  if (napi_create_function(env, "register", NAPI_AUTO_LENGTH, callback, nullptr, &function) != napi_ok ||
      napi_get_global(env, &global) != napi_ok ||
      napi_create_string_utf8(env, entry.name.data(), entry.name.size(), &name) != napi_ok) {
    throwLastError(env, "registerCallbacks");
    return false;
  }
  napi_value argv[] = {name, entry.fn};
  if (napi_call_function(env, global, function, 2, argv, &ignored) != napi_ok) {
    throwLastError(env, "registerCallbacks");
    return false;
  }
  return true;
}

bool isRegistered(std::string_view registry, const Manager* manager, const std::string& name) {
  if (manager != nullptr) return manager->registry()->hasFunction(name);
  if (registry == kLogHelper) return LogHelper::GetInstance()->hasFunction(name);
  return NapiHelper::GetInstance()->registry.count(name) != 0;
}

napi_value stringArray(napi_env env, const std::vector<std::string>& names) {
  napi_value array = nullptr;
  if (napi_create_array_with_length(env, names.size(), &array) != napi_ok) return nullptr;
  for (uint32_t i = 0; i < names.size(); ++i) {
    napi_value name = nullptr;
    if (napi_create_string_utf8(env, names[i].data(), names[i].size(), &name) != napi_ok ||
        napi_set_element(env, array, i, name) != napi_ok) {
      return nullptr;
    }
  }
  return array;
}

napi_value registerCallbacks(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> napi_value {
    napi_value argv[2] = {};
    std::string registry;
    if (!readArguments(env, info, "registerCallbacks", 2, argv) ||
        !readText(env, argv[0], "registerCallbacks: registry", registry)) {
      return nullptr;
    }
    const Manager* manager = findManager(registry);
    if (manager == nullptr && registry != kLogHelper && registry != kNapiHelper) {
      return throwTypeError(env, "ERR_ZANTO_UNKNOWN_REGISTRY",
                            "unknown registry " + quoted(registry) + ": expected one of " + registryNames());
    }
    bool isArray = false;
    if (zanto::checkType(env, argv[1], napi_object) != napi_ok ||
        (napi_is_array(env, argv[1], &isArray) == napi_ok && isArray)) {
      return throwTypeError(env, "ERR_ZANTO_INVALID_ARG",
                            "registerCallbacks: callbacks must be an object of functions (got " +
                                std::string(isArray ? "array" : typeName(env, argv[1])) + ")");
    }
    std::vector<Entry> entries;
    if (!readEntries(env, argv[1], registry, manager, entries) || !bindEntries(env, argv[1], entries)) return nullptr;

    // Every entry is sound: register them, in the object's order.
    std::vector<std::string> registered, alreadyRegistered;
    for (const Entry& entry : entries) {
      if (isRegistered(registry, manager, entry.name)) {
        alreadyRegistered.push_back(entry.name);  // the libraries keep a name's first function
        continue;
      }
      bool stored = manager != nullptr       ? registerInManager(env, *manager, entry)
                    : registry == kLogHelper ? registerThrough(env, LogHelper::registerLogFunction, entry)
                                             : registerThrough(env, NapiHelper::registerFunction, entry);
      if (!stored) return nullptr;
      registered.push_back(entry.name);
    }
    napi_value result = nullptr, registeredArray = stringArray(env, registered),
               alreadyArray = stringArray(env, alreadyRegistered);
    if (registeredArray == nullptr || alreadyArray == nullptr || napi_create_object(env, &result) != napi_ok ||
        napi_set_named_property(env, result, "registered", registeredArray) != napi_ok ||
        napi_set_named_property(env, result, "alreadyRegistered", alreadyArray) != napi_ok) {
      return throwLastError(env, "registerCallbacks: its result");
    }
    return result;
  });
}

// ---------------------------------------------------------------------------
// The JS thread and the paths

napi_value useThisThreadAsJsThread(napi_env env, napi_callback_info /*info*/) {
  return guarded(env, [&]() -> napi_value {
    const int thread = zanto::currentThreadId();
    for (const Manager& manager : kManagers) manager.jsThreadId() = thread;
    LogHelper::GetInstance()->mainThreadId = thread;
    try {
      VornNapi::getInstance().initEnvironment(env);
    } catch (const std::exception& error) {  // its worker could not start; the next call tries again
      napi_throw_error(env, "ERR_ZANTO_DISPATCHER",
                       (std::string("useThisThreadAsJsThread: every manager records this thread, but the dispatcher "
                                    "could not start: ") +
                        error.what())
                           .c_str());
      return nullptr;
    }
    napi_value id = nullptr;
    if (napi_create_int32(env, thread, &id) != napi_ok) return throwLastError(env, "useThisThreadAsJsThread");
    return id;
  });
}

napi_value setLogPath(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> napi_value {
    napi_value path = nullptr;
    std::string text;
    if (!readArguments(env, info, "setLogPath", 1, &path) ||
        !readText(env, path, "setLogPath: path", text, kMaxLogPathBytes)) {
      return nullptr;  // refused whole: a path is never cut
    }
    // One clear, then one copy of the path and its NUL: a log call that
    // reads the buffer meanwhile takes no half-written path.
    std::memset(quenraloginfo, 0, sizeof quenraloginfo);
    std::memcpy(quenraloginfo, text.c_str(), text.size() + 1);
    return nullptr;
  });
}

napi_value setDebugPath(napi_env env, napi_callback_info info, const char* function,
                        void (LogHelper::*set)(std::string)) {
  return guarded(env, [&]() -> napi_value {
    napi_value path = nullptr;
    std::string text;
    if (!readArguments(env, info, function, 1, &path) || !readText(env, path, std::string(function) + ": path", text)) {
      return nullptr;
    }
    (LogHelper::GetInstance()->*set)(std::move(text));
    return nullptr;
  });
}

napi_value setStrongswanDebugPath(napi_env env, napi_callback_info info) {
  return setDebugPath(env, info, "setStrongswanDebugPath", &LogHelper::setStrongswanDebugPath);
}

napi_value setLogicDebugPath(napi_env env, napi_callback_info info) {
  return setDebugPath(env, info, "setLogicDebugPath", &LogHelper::setLogicDebugPath);
}

// ---------------------------------------------------------------------------
// registered(): what the libraries hold, read back from them.

std::vector<std::string> namesIn(std::string_view registry, const Manager* manager) {
  std::vector<std::string> names;
  if (manager != nullptr) {
    for (const KnownCallback& c : kCallbacks) {
      if (c.manager == registry && manager->registry()->hasFunction(std::string(c.name))) names.emplace_back(c.name);
    }
  } else if (registry == kLogHelper) {
    names = LogHelper::GetInstance()->registeredNames();  // this module's and registerLogFunction's alike
  } else {
    for (const auto& [name, record] : NapiHelper::GetInstance()->registry) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct ObjectBuilder {
  napi_env env;
  napi_value object = nullptr;
  bool ok;
  explicit ObjectBuilder(napi_env e) : env(e), ok(napi_create_object(e, &object) == napi_ok) {}
  void set(const char* key, napi_value value) {
    ok = ok && value != nullptr && napi_set_named_property(env, object, key, value) == napi_ok;
  }
  void setText(const char* key, const std::string& text) {
    napi_value value = nullptr;
    ok = ok && napi_create_string_utf8(env, text.data(), text.size(), &value) == napi_ok;
    set(key, value);
  }
  void setInt(const char* key, int number) {
    napi_value value = nullptr;
    ok = ok && napi_create_int32(env, number, &value) == napi_ok;
    set(key, value);
  }
  void setBool(const char* key, bool flag) {
    napi_value value = nullptr;
    ok = ok && napi_get_boolean(env, flag, &value) == napi_ok;
    set(key, value);
  }
};

napi_value registered(napi_env env, napi_callback_info /*info*/) {
  return guarded(env, [&]() -> napi_value {
    ObjectBuilder callbacks(env), threads(env), state(env);
    for (const Manager& manager : kManagers) {
      callbacks.set(manager.name, stringArray(env, namesIn(manager.name, &manager)));
      threads.setInt(manager.name, manager.jsThreadId());
    }
    callbacks.set(kLogHelper, stringArray(env, namesIn(kLogHelper, nullptr)));
    callbacks.set(kNapiHelper, stringArray(env, namesIn(kNapiHelper, nullptr)));
    threads.setInt(kLogHelper, LogHelper::GetInstance()->mainThreadId);
    state.set("callbacks", callbacks.object);
    state.set("jsThreadIds", threads.object);
    state.setBool("dispatcherReady", VornNapi::getInstance().getCurrentEnv() == env);
    state.setText("logPath", std::string(quenraloginfo, strnlen(quenraloginfo, sizeof quenraloginfo)));
    state.setText("strongswanDebugPath", LogHelper::GetInstance()->getStrongswanDebugPath());
    state.setText("logicDebugPath", LogHelper::GetInstance()->getLogicDebugPath());
    if (!(callbacks.ok && threads.ok && state.ok)) return throwLastError(env, "registered");
    return state.object;
  });
}

}  // namespace

NAPI_MODULE_INIT() {
  const napi_property_descriptor functions[] = {
      {"registerCallbacks", nullptr, registerCallbacks, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"useThisThreadAsJsThread", nullptr, useThisThreadAsJsThread, nullptr, nullptr, nullptr, napi_enumerable,
       nullptr},
      {"setLogPath", nullptr, setLogPath, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"setStrongswanDebugPath", nullptr, setStrongswanDebugPath, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"setLogicDebugPath", nullptr, setLogicDebugPath, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"registered", nullptr, registered, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      // The libraries' own callbacks, as they are.
      {"registerLogFunction", nullptr, LogHelper::registerLogFunction, nullptr, nullptr, nullptr, napi_enumerable,
       nullptr},
      {"registerFunction", nullptr, NapiHelper::registerFunction, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"Add", nullptr, NapiHelper::Add, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
  };
  if (napi_define_properties(env, exports, std::size(functions), functions) != napi_ok) return nullptr;
  return exports;
}
