// zanto_engine.node: a stand-in for the VPN engine on a host, installed with
// the package so that a JavaScript app or test can play the engine: it calls
// any entry point of the bridge's table (zanto/bridge/entry_points.def) by name, with its arguments, from an
// engine thread of its own (the thread-safe form) or from the JS thread (the
// direct form). index.d.ts beside it types it.
//
// Every exported function runs on the JS thread of the env that calls it.
// Bad input throws a TypeError that names the problem, before any call is
// made; no C++ exception leaves this file.
#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine_entry.h"
#include "native_threads.h"

namespace {

using zanto::engine::EngineArg;
using zanto::engine::EntryInvoker;

struct Row {
  const char* name;
  const char* manager;
  const char* callback;
  std::vector<zanto::engine::ParamKind> kinds;
  EntryInvoker invoke;
};

const std::vector<Row>& rows() {
  using namespace zanto::engine;
  // Never destroyed: engine threads may still use it while the process exits.
  static const auto* const table = new std::vector<Row>{
#define ENTRY_POINT(name, manager, callbackName, ...) \
  {#name, #manager, #callbackName, kindsOf(&name), invokerOf(&name)},
#include "zanto/bridge/entry_points.def"
  };
  return *table;
}

const char* kindName(zanto::engine::ParamKind kind) {
  switch (kind) {
    case zanto::engine::TEXT:
      return "text";
    case zanto::engine::INT:
      return "int";
    case zanto::engine::LONG:
      return "long";
    case zanto::engine::BOOL:
      return "bool";
  }
  return "?";
}

napi_value throwTypeError(napi_env env, const char* code, const std::string& message) {
  napi_throw_type_error(env, code, message.c_str());
  return nullptr;
}

// What is wrong with `value`, read as `arg`, as a parameter of `kind`, or
// "" when nothing.
std::string problemWith(napi_env env, napi_value value, const EngineArg& arg, zanto::engine::ParamKind kind) {
  napi_valuetype type = napi_undefined;
  napi_typeof(env, value, &type);
  if (kind == zanto::engine::TEXT) {
    if (type != napi_string) return "must be a string";
    return arg.text.find('\0') == std::string::npos ? "" : "must not hold a NUL character (a C text ends at it)";
  }
  if (kind == zanto::engine::BOOL) return type == napi_boolean ? "" : "must be a boolean";
  if (kind == zanto::engine::LONG && type == napi_bigint) {
    int64_t ignored = 0;
    bool lossless = false;
    napi_get_value_bigint_int64(env, value, &ignored, &lossless);
    return lossless ? "" : "must fit in 64 bits";
  }
  double number = NAN;
  if (type != napi_number || napi_get_value_double(env, value, &number) != napi_ok || std::trunc(number) != number) {
    return kind == zanto::engine::INT ? "must be a whole number" : "must be a whole number or a bigint";
  }
  if (kind == zanto::engine::INT && (number < INT32_MIN || number > INT32_MAX)) return "must fit in 32 bits";
  if (std::fabs(number) > 9007199254740991.0) return "must be a bigint beyond 2^53";
  return "";
}

// Reads (entryPoint, ...args) and checks them against the entry point's
// row; throws and returns null when they do not fit.
const Row* readCall(napi_env env, napi_callback_info info, const char* function, std::vector<EngineArg>& args) {
  size_t argc = 0;
  if (napi_get_cb_info(env, info, &argc, nullptr, nullptr, nullptr) != napi_ok) {
    throwTypeError(env, "ERR_ZANTO_INVALID_ARG", std::string(function) + ": its arguments cannot be read");
    return nullptr;
  }
  std::vector<napi_value> argv(argc);
  napi_get_cb_info(env, info, &argc, argv.data(), nullptr, nullptr);
  napi_valuetype type = napi_undefined;
  if (argc == 0 || napi_typeof(env, argv[0], &type) != napi_ok || type != napi_string) {
    throwTypeError(env, "ERR_ZANTO_INVALID_ARG",
                   std::string(function) + "(entryPoint, ...args): entryPoint must be a string");
    return nullptr;
  }
  const std::string name = zanto::engine::textOf(env, argv[0]);
  const Row* row = nullptr;
  for (const Row& r : rows()) {
    if (name == r.name) row = &r;
  }
  if (row == nullptr) {
    std::string message = "unknown entry point \"" + name + "\"";
    for (const Row& r : rows()) {
      if (name == r.callback) {
        message += ": \"" + name + "\" is " + r.manager + "'s callback, called by the entry point " + r.name;
        break;
      }
    }
    throwTypeError(env, "ERR_ZANTO_UNKNOWN_ENTRY_POINT", message + " (entryPoints() lists them)");
    return nullptr;
  }
  std::string parameters;
  for (const auto kind : row->kinds) parameters += std::string(parameters.empty() ? "" : ", ") + kindName(kind);
  if (argc - 1 != row->kinds.size()) {
    throwTypeError(env, "ERR_ZANTO_INVALID_ARG",
                   std::string(row->name) + " takes " + std::to_string(row->kinds.size()) + " argument" +
                       (row->kinds.size() == 1 ? "" : "s") + " (" + parameters + "), got " + std::to_string(argc - 1));
    return nullptr;
  }
  for (size_t i = 0; i < row->kinds.size(); ++i) {
    EngineArg arg = zanto::engine::argOf(env, argv[i + 1]);
    const std::string problem = problemWith(env, argv[i + 1], arg, row->kinds[i]);
    if (!problem.empty()) {
      std::string message = row->name;
      message += "(" + parameters + "): argument ";
      message += std::to_string(i + 1);
      message += " (";
      message += kindName(row->kinds[i]);
      message += ") ";
      message += problem;
      throwTypeError(env, "ERR_ZANTO_INVALID_ARG", message);
      return nullptr;
    }
    args.push_back(std::move(arg));
  }
  return row;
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

// call(entryPoint, ...args): a new engine thread calls the entry point;
// resolves to undefined, on the JS thread, once it has returned. Each call's
// thread has a name of its own: "engine 1", "engine 2", ... in the order of
// the calls, process-wide.
napi_value call(napi_env env, napi_callback_info info) {
  static std::atomic<size_t> nextThreadNumber{1};
  return guarded(env, [&]() -> napi_value {
    std::vector<EngineArg> args;
    const Row* row = readCall(env, info, "call", args);
    if (row == nullptr) return nullptr;
    return zanto::engine::runOnNativeThreads(
        env, 1,
        [row, args = std::move(args)](size_t) {
          try {
            row->invoke(args);
          } catch (...) {  // std::bad_alloc copying the texts: the call is not made
          }
        },
        [](napi_env jsEnv) {
          napi_value undefined = nullptr;
          napi_get_undefined(jsEnv, &undefined);
          return undefined;
        },
        nextThreadNumber.fetch_add(1, std::memory_order_relaxed));
  });
}

// callOnThisThread(entryPoint, ...args): the JS thread calls the entry point.
napi_value callOnThisThread(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> napi_value {
    std::vector<EngineArg> args;
    const Row* row = readCall(env, info, "callOnThisThread", args);
    if (row != nullptr) row->invoke(args);
    return nullptr;
  });
}

// entryPoints(): [{name, manager, callback, parameters}], in the table's order.
napi_value entryPoints(napi_env env, napi_callback_info /*info*/) {
  return guarded(env, [&]() -> napi_value {
    napi_value list = nullptr;
    bool ok = napi_create_array(env, &list) == napi_ok;
    uint32_t index = 0;
    for (const Row& row : rows()) {
      napi_value entry = nullptr, kinds = nullptr, text = nullptr;
      ok = ok && napi_create_object(env, &entry) == napi_ok && napi_create_array(env, &kinds) == napi_ok;
      for (const auto& [key, value] :
           {std::pair{"name", row.name}, {"manager", row.manager}, {"callback", row.callback}}) {
        ok = ok && napi_create_string_utf8(env, value, NAPI_AUTO_LENGTH, &text) == napi_ok &&
             napi_set_named_property(env, entry, key, text) == napi_ok;
      }
      for (uint32_t k = 0; k < row.kinds.size(); ++k) {
        ok = ok && napi_create_string_utf8(env, kindName(row.kinds[k]), NAPI_AUTO_LENGTH, &text) == napi_ok &&
             napi_set_element(env, kinds, k, text) == napi_ok;
      }
      ok = ok && napi_set_named_property(env, entry, "parameters", kinds) == napi_ok &&
           napi_set_element(env, list, index++, entry) == napi_ok;
    }
    if (!ok) {
      napi_throw_error(env, "ERR_ZANTO_NAPI", "entryPoints: the list could not be made");
      return nullptr;
    }
    return list;
  });
}

// Whether this module brought libzanto_napi into the process (it was not
// loaded before it). Objects are listed in the order they were loaded.
bool loadedTheLibraries() {
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&loadedTheLibraries), &self) == 0 || self.dli_fname == nullptr) return false;
  struct Search {
    const char* self;
    int index = 0, selfAt = -1, napiAt = -1;
  } search{self.dli_fname};
  dl_iterate_phdr(
      [](dl_phdr_info* object, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        const std::string_view name = object->dlpi_name != nullptr ? object->dlpi_name : "";
        if (name == s->self) s->selfAt = s->index;
        if (s->napiAt < 0 && (name == "libzanto_napi.so" || name.ends_with("/libzanto_napi.so"))) s->napiAt = s->index;
        ++s->index;
        return 0;
      },
      &search);
  return search.selfAt >= 0 && search.napiAt > search.selfAt;
}

}  // namespace

NAPI_MODULE_INIT() {
  // Loaded before any module that loads the libraries (or after one that
  // does not list them as NEEDED), this module would have the libraries bind
  // their shared state to their own copies, and the front end's module
  // would register into copies of its own that no entry point reads.
  if (loadedTheLibraries()) {
    napi_throw_error(env, "ERR_ZANTO_LOAD_ORDER",
                     "zanto_engine.node loaded the bridge libraries itself: load the front end's module "
                     "(zanto_frontend.node), which lists them as NEEDED, before this one; the libraries "
                     "share the state of the module that loads them first");
    return nullptr;
  }
  const napi_property_descriptor functions[] = {
      {"call", nullptr, call, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"callOnThisThread", nullptr, callOnThisThread, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"entryPoints", nullptr, entryPoints, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
  };
  if (napi_define_properties(env, exports, std::size(functions), functions) != napi_ok) return nullptr;
  return exports;
}
