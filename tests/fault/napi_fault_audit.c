// LD_AUDIT module that makes chosen Node-API calls fail, for tests.
//
// Node exports the napi_* functions from its own executable, so LD_PRELOAD
// cannot interpose them; an audit module can rebind each call site instead.
//
//   ZANTO_FAULT_FROM=libzanto_test_manager   only calls made from objects
//                                            whose path contains this text
//                                            (or one of several, ':' apart)
//   ZANTO_NAPI_FAULTS=name:skip:count:status[:stride][,...]
//       let `skip` calls of `name` through, fail the next `count` with
//       `status`, then let the rest through. With `stride` n, the `count`
//       failures are n calls apart (the calls between go through): for
//       calls of one site interleaved with another's in the same object.
//   ZANTO_NAPI_LENIENT=1
//       napi_get_value_int32, napi_get_value_double and napi_get_value_bool
//       read values of the wrong type as some other engines do: a string or
//       boolean is coerced to a number, a number or string to a boolean, and
//       the call succeeds.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <node_api.h>

// One entry per Node-API function this module can fail. `wrapper` is what a matching call site is
// bound to, and `real` is the address the linker would have bound, filled in when the site is
// bound. skip, count, status and stride come from the plan, and `calls` numbers every call through
// the wrapper, from any thread and any rerouted site alike.
typedef struct {
  const char* name;
  void* wrapper;
  uintptr_t real;
  int skip;
  int count;
  int status;
  int stride;
  atomic_int calls;
} Fault;

// Takes the next call number n, counted from 0, and fails it when n lies in the window from skip
// and is a whole number of strides past skip. Example: skip 2, count 3, stride 2 fails calls 2, 4
// and 6, while 0, 1, 3, 5 and 7 onward go through, since the window ends before 2 + 3*2 = 8. A
// stride of 0 or less counts as 1, and a count of 0 never fails.
static int failNow(Fault* f) {
  int n = atomic_fetch_add(&f->calls, 1);
  const int stride = f->stride > 0 ? f->stride : 1;
  return n >= f->skip && n < f->skip + f->count * stride && (n - f->skip) % stride == 0;
}

// Declared ahead so the table below can hold their addresses.
static napi_status wrapGetGlobal(napi_env, napi_value*);
static napi_status wrapGetReferenceValue(napi_env, napi_ref, napi_value*);
static napi_status wrapTypeof(napi_env, napi_value, napi_valuetype*);
static napi_status wrapCreateStringUtf8(napi_env, const char*, size_t, napi_value*);
static napi_status wrapCreateThreadsafeFunction(napi_env, napi_value, napi_value, napi_value, size_t, size_t, void*,
                                                napi_finalize, void*, napi_threadsafe_function_call_js,
                                                napi_threadsafe_function*);
static napi_status wrapCallThreadsafeFunction(napi_threadsafe_function, void*, napi_threadsafe_function_call_mode);
static napi_status wrapCreateInt32(napi_env, int32_t, napi_value*);
static napi_status wrapCreateDouble(napi_env, double, napi_value*);
static napi_status wrapGetBoolean(napi_env, bool, napi_value*);
static napi_status wrapGetValueStringUtf8(napi_env, napi_value, char*, size_t, size_t*);
static napi_status wrapGetUndefined(napi_env, napi_value*);

// Indices into faults; FAULT_COUNT sizes the table and bounds every scan of it.
enum {
  GET_GLOBAL,
  GET_REFERENCE_VALUE,
  TYPEOF,
  CREATE_STRING_UTF8,
  CREATE_TSFN,
  CALL_TSFN,
  CREATE_INT32,
  CREATE_DOUBLE,
  GET_BOOLEAN,
  GET_VALUE_STRING_UTF8,
  GET_UNDEFINED,
  FAULT_COUNT
};

// Designated initializers zero every other field, calls included, so a function the plan does not
// name keeps count 0 and la_symbind64 leaves its call sites on the real function.
static Fault faults[FAULT_COUNT] = {
    [GET_GLOBAL] = {"napi_get_global", (void*)wrapGetGlobal},
    [GET_REFERENCE_VALUE] = {"napi_get_reference_value", (void*)wrapGetReferenceValue},
    [TYPEOF] = {"napi_typeof", (void*)wrapTypeof},
    [CREATE_STRING_UTF8] = {"napi_create_string_utf8", (void*)wrapCreateStringUtf8},
    [CREATE_TSFN] = {"napi_create_threadsafe_function", (void*)wrapCreateThreadsafeFunction},
    [CALL_TSFN] = {"napi_call_threadsafe_function", (void*)wrapCallThreadsafeFunction},
    [CREATE_INT32] = {"napi_create_int32", (void*)wrapCreateInt32},
    [CREATE_DOUBLE] = {"napi_create_double", (void*)wrapCreateDouble},
    [GET_BOOLEAN] = {"napi_get_boolean", (void*)wrapGetBoolean},
    [GET_VALUE_STRING_UTF8] = {"napi_get_value_string_utf8", (void*)wrapGetValueStringUtf8},
    [GET_UNDEFINED] = {"napi_get_undefined", (void*)wrapGetUndefined},
};

// Body shared by the wrappers. On a planned failure it returns the status without calling through,
// so output arguments are left untouched. Otherwise it calls the real address, cast to the
// wrapper's own signature, with the same arguments.
#define FORWARD(index, type, ...)                \
  Fault* f = &faults[index];                     \
  if (failNow(f)) return (napi_status)f->status; \
  return ((type)f->real)(__VA_ARGS__)

static napi_status wrapGetGlobal(napi_env env, napi_value* result) {
  FORWARD(GET_GLOBAL, napi_status(*)(napi_env, napi_value*), env, result);
}
static napi_status wrapGetReferenceValue(napi_env env, napi_ref ref, napi_value* result) {
  FORWARD(GET_REFERENCE_VALUE, napi_status(*)(napi_env, napi_ref, napi_value*), env, ref, result);
}
static napi_status wrapTypeof(napi_env env, napi_value value, napi_valuetype* result) {
  FORWARD(TYPEOF, napi_status(*)(napi_env, napi_value, napi_valuetype*), env, value, result);
}
static napi_status wrapCreateStringUtf8(napi_env env, const char* str, size_t length, napi_value* result) {
  FORWARD(CREATE_STRING_UTF8, napi_status(*)(napi_env, const char*, size_t, napi_value*), env, str, length, result);
}
static napi_status wrapCreateThreadsafeFunction(napi_env env, napi_value func, napi_value resource,
                                                napi_value resourceName, size_t maxQueue, size_t threads,
                                                void* finalizeData, napi_finalize finalize, void* context,
                                                napi_threadsafe_function_call_js callJs,
                                                napi_threadsafe_function* result) {
  FORWARD(CREATE_TSFN,
          napi_status(*)(napi_env, napi_value, napi_value, napi_value, size_t, size_t, void*, napi_finalize, void*,
                         napi_threadsafe_function_call_js, napi_threadsafe_function*),
          env, func, resource, resourceName, maxQueue, threads, finalizeData, finalize, context, callJs, result);
}
static napi_status wrapCallThreadsafeFunction(napi_threadsafe_function tsfn, void* data,
                                              napi_threadsafe_function_call_mode mode) {
  FORWARD(CALL_TSFN, napi_status(*)(napi_threadsafe_function, void*, napi_threadsafe_function_call_mode), tsfn, data,
          mode);
}

static napi_status wrapCreateInt32(napi_env env, int32_t value, napi_value* result) {
  FORWARD(CREATE_INT32, napi_status(*)(napi_env, int32_t, napi_value*), env, value, result);
}
static napi_status wrapCreateDouble(napi_env env, double value, napi_value* result) {
  FORWARD(CREATE_DOUBLE, napi_status(*)(napi_env, double, napi_value*), env, value, result);
}
static napi_status wrapGetBoolean(napi_env env, bool value, napi_value* result) {
  FORWARD(GET_BOOLEAN, napi_status(*)(napi_env, bool, napi_value*), env, value, result);
}
static napi_status wrapGetValueStringUtf8(napi_env env, napi_value value, char* buffer, size_t size, size_t* result) {
  FORWARD(GET_VALUE_STRING_UTF8, napi_status(*)(napi_env, napi_value, char*, size_t, size_t*), env, value, buffer, size,
          result);
}

static napi_status wrapGetUndefined(napi_env env, napi_value* result) {
  FORWARD(GET_UNDEFINED, napi_status(*)(napi_env, napi_value*), env, result);
}

// The lenient readers. The coercing Node-API functions are looked up, on
// first use, in the object that defines the reader being replaced.
typedef napi_status (*TypeofFn)(napi_env, napi_value, napi_valuetype*);
// Signature shared by napi_coerce_to_number and napi_coerce_to_bool.
typedef napi_status (*CoerceFn)(napi_env, napi_value, napi_value*);

// Like Fault but without a plan: when ZANTO_NAPI_LENIENT is on, a reader is always replaced, and
// `real` holds the reader's own address for the wrapper to call after coercing.
typedef struct {
  const char* name;
  void* wrapper;
  uintptr_t real;
} Lenient;

static napi_status lenientInt32(napi_env, napi_value, int32_t*);
static napi_status lenientDouble(napi_env, napi_value, double*);
static napi_status lenientBool(napi_env, napi_value, bool*);

enum { LENIENT_INT32, LENIENT_DOUBLE, LENIENT_BOOL, LENIENT_COUNT };

static Lenient lenients[LENIENT_COUNT] = {
    [LENIENT_INT32] = {"napi_get_value_int32", (void*)lenientInt32},
    [LENIENT_DOUBLE] = {"napi_get_value_double", (void*)lenientDouble},
    [LENIENT_BOOL] = {"napi_get_value_bool", (void*)lenientBool},
};
// Set once in la_version; only the exact text "1" turns it on.
static int lenient;
// The link_map of the object that defined the reader bound last. It stays null until then, which
// makes providerSymbol return null and the lenient readers pass values on uncoerced.
static struct link_map* _Atomic napiProvider;  // the object defining the readers

// Looks `name` up in that object, so the coercion functions come from the object that defines the
// reader. Returns null when no reader has been bound yet or the symbol is absent.
static void* providerSymbol(const char* name) {
  struct link_map* provider = atomic_load(&napiProvider);
  return provider != NULL ? dlsym(provider, name) : NULL;
}

// A string or boolean becomes a number (a number stays one); any other type
// is left as it is, for the real reader to refuse.
static napi_value numberFrom(napi_env env, napi_value value) {
  TypeofFn typeOf = (TypeofFn)providerSymbol("napi_typeof");
  CoerceFn coerce = (CoerceFn)providerSymbol("napi_coerce_to_number");
  napi_valuetype type = napi_undefined;
  napi_value number = NULL;
  // Failing to find either function or to read the type falls back to the value as given, so the
  // real reader answers as it would without this module.
  if (typeOf == NULL || coerce == NULL || typeOf(env, value, &type) != napi_ok) return value;
  if (type != napi_string && type != napi_boolean) return value;
  // A failed coercion also falls back to the original value.
  return coerce(env, value, &number) == napi_ok ? number : value;
}

// Example: the string "42" is coerced to the number 42 and read as 42, while an object is passed
// on unchanged for the real reader to refuse.
static napi_status lenientInt32(napi_env env, napi_value value, int32_t* result) {
  typedef napi_status (*Fn)(napi_env, napi_value, int32_t*);
  return ((Fn)lenients[LENIENT_INT32].real)(env, numberFrom(env, value), result);
}
// The same as lenientInt32, with the double reader bound in la_symbind64.
static napi_status lenientDouble(napi_env env, napi_value value, double* result) {
  typedef napi_status (*Fn)(napi_env, napi_value, double*);
  return ((Fn)lenients[LENIENT_DOUBLE].real)(env, numberFrom(env, value), result);
}
// Unlike numberFrom, coerces numbers and strings to booleans by JavaScript's truthiness: 0 and ""
// become false, 7 and "no" become true. A boolean needs nothing, and any other type is passed on
// unchanged.
static napi_status lenientBool(napi_env env, napi_value value, bool* result) {
  typedef napi_status (*Fn)(napi_env, napi_value, bool*);
  TypeofFn typeOf = (TypeofFn)providerSymbol("napi_typeof");
  CoerceFn coerce = (CoerceFn)providerSymbol("napi_coerce_to_bool");
  napi_valuetype type = napi_undefined;
  napi_value flag = NULL;
  if (typeOf != NULL && coerce != NULL && typeOf(env, value, &type) == napi_ok &&
      (type == napi_number || type == napi_string) && coerce(env, value, &flag) == napi_ok) {
    value = flag;
  }
  // `value` is still the original when any step above failed.
  return ((Fn)lenients[LENIENT_BOOL].real)(env, value, result);
}

// Whether `path` contains one of the ':'-separated texts of `list`.
static int pathMatches(const char* path, const char* list) {
  // Copied because strsep writes into the string it splits.
  char* copy = strdup(list);
  int found = 0;
  char* rest = copy;
  for (char* text = strsep(&rest, ":"); text != NULL && !found; text = strsep(&rest, ":")) {
    // Empty texts, as from a leading, trailing or doubled ':', match nothing rather than every
    // path. Example: "libA:libB" against a path containing libB stops at the second text.
    found = *text != '\0' && strstr(path, text) != NULL;
  }
  free(copy);
  return found;
}

// Runs from la_version, before any binding, so each Fault holds its plan by the time la_symbind64
// decides on a call site. A name given twice keeps the last item's numbers.
static void parsePlan(void) {
  const char* plan = getenv("ZANTO_NAPI_FAULTS");
  if (plan == NULL) return;
  char* copy = strdup(plan);
  for (char* item = strtok(copy, ","); item != NULL; item = strtok(NULL, ",")) {
    char* name = item;
    char* rest = strchr(item, ':');
    // Cuts the name off at its first ':'. With no ':', rest stays null, the loop below never runs,
    // and the item is reported as unknown.
    if (rest != NULL) *rest++ = '\0';
    int known = 0;
    for (int i = 0; rest != NULL && i < FAULT_COUNT; ++i) {
      if (strcmp(faults[i].name, name) != 0) continue;
      known = 1;
      // Each strtol leaves rest on the ':' after its number, which the next read steps over.
      // Example: "napi_typeof:1:2:9" gives skip 1, count 2 and status 9, with stride 1 because
      // there is no fourth field; appending ":3" gives stride 3.
      faults[i].skip = (int)strtol(rest, &rest, 10);
      faults[i].count = (int)strtol(rest + (*rest == ':'), &rest, 10);
      faults[i].status = (int)strtol(rest + (*rest == ':'), &rest, 10);
      faults[i].stride = *rest == ':' ? (int)strtol(rest + 1, &rest, 10) : 1;
    }
    // A plan this module cannot carry out would let a test pass on calls
    // that never failed.
    if (!known) {
      fprintf(stderr, "napi_fault_audit: cannot inject '%s' (unknown function or no skip:count:status)\n", item);
      abort();
    }
  }
  // Nothing kept in faults points into the copy: names come from the table, and numbers are copied
  // out.
  free(copy);
}

// The first call the dynamic linker makes into an audit module. Reading both variables here fixes
// the plan and the lenient switch for the whole process. The offered version is ignored, and
// LAV_CURRENT is answered.
unsigned int la_version(unsigned int version) {
  (void)version;
  parsePlan();
  const char* lenientSwitch = getenv("ZANTO_NAPI_LENIENT");
  lenient = lenientSwitch != NULL && strcmp(lenientSwitch, "1") == 0;
  return LAV_CURRENT;
}

// Asks to see bindings both to and from every loaded object. The cookie becomes the object's
// link_map, which la_symbind64 reads back as refcook (the calling object) and defcook (the
// defining object).
unsigned int la_objopen(struct link_map* map, Lmid_t lmid, uintptr_t* cookie) {
  (void)lmid;
  *cookie = (uintptr_t)map;
  return LA_FLG_BINDTO | LA_FLG_BINDFROM;
}

// Its return value is the address the call site uses from then on, so returning a wrapper reroutes
// that site. When ZANTO_FAULT_FROM is unset, or the caller's path matches none of its texts, the
// site keeps the real address.
uintptr_t la_symbind64(Elf64_Sym* sym, unsigned int ndx, uintptr_t* refcook, uintptr_t* defcook, unsigned int* flags,
                       const char* symname) {
  (void)ndx;
  (void)flags;
  // Read at each binding, so its value at that moment decides for that call site.
  const char* from = getenv("ZANTO_FAULT_FROM");
  const struct link_map* caller = (const struct link_map*)*refcook;
  if (from == NULL || caller == NULL || caller->l_name == NULL || !pathMatches(caller->l_name, from)) {
    return sym->st_value;
  }
  for (int i = 0; i < FAULT_COUNT; ++i) {
    // Only functions with a planned count above 0 are rerouted. `real` is overwritten at each such
    // binding, while every rerouted site shares one `calls` counter.
    if (strcmp(faults[i].name, symname) == 0 && faults[i].count > 0) {
      faults[i].real = sym->st_value;
      return (uintptr_t)faults[i].wrapper;
    }
  }
  // Checked only in lenient mode. The defining object is recorded so that the coercion functions
  // are looked up where the reader itself lives.
  for (int i = 0; lenient && i < LENIENT_COUNT; ++i) {
    if (strcmp(lenients[i].name, symname) == 0) {
      lenients[i].real = sym->st_value;
      atomic_store(&napiProvider, (struct link_map*)*defcook);
      return (uintptr_t)lenients[i].wrapper;
    }
  }
  // Any symbol in neither table binds as usual.
  return sym->st_value;
}
