// VornFunction and VornNapiValueConverter: the dispatcher's value types.
#pragma once

#include <string>

#include "zanto/platform_napi.h"

#pragma GCC visibility push(default)

// Names one JavaScript function registered with the dispatcher. Never owns
// the reference: copies share it and nothing deletes it. Every construction,
// assignment and destruction logs a debug line (tag "VornFunction").
class VornFunction {
 public:
  napi_ref funcRef = nullptr;
  napi_env env = nullptr;
  std::string name;

  // Any thread. Empty record.
  VornFunction();
  // Any thread. Argument order env, ref, name; throws only std::bad_alloc.
  VornFunction(napi_env env, napi_ref ref, const std::string& name);
  // Any thread. Forgets the reference (never deletes it).
  ~VornFunction() noexcept;
  // Any thread. A copy keeps the reference only when the env is set.
  VornFunction(const VornFunction& other);
  VornFunction& operator=(const VornFunction& other);
  // Any thread. A move carries the reference over as it is.
  VornFunction(VornFunction&& other) noexcept;
  VornFunction& operator=(VornFunction&& other) noexcept;

  // Any thread. Forgets funcRef when both it and env are set.
  void cleanup();
  // Any thread. Reference, env and a non-empty name are all set.
  bool isValid() const;
  bool isEmpty() const;
};

// Conversions of int, double, bool and UTF-8 strings. JS thread of `env`
// only. A failure logs an error line (tag "VornNapiValueConverter") with the
// Node-API status and gives null / false. ToCppValue checks the value's type
// before reading it, whatever the engine's readers accept: another type fails
// with napi_number_expected, napi_boolean_expected or napi_string_expected
// and leaves `out` unchanged.
class VornNapiValueConverter {
 public:
  static napi_value ToNapiValue(napi_env env, int value);
  static napi_value ToNapiValue(napi_env env, double value);
  static napi_value ToNapiValue(napi_env env, bool value);
  // The whole string, NUL bytes included.
  static napi_value ToNapiValue(napi_env env, const std::string& value);
  static bool ToCppValue(napi_env env, napi_value value, int& out);
  static bool ToCppValue(napi_env env, napi_value value, double& out);
  static bool ToCppValue(napi_env env, napi_value value, bool& out);
  static bool ToCppValue(napi_env env, napi_value value, std::string& out);
};

#pragma GCC visibility pop
