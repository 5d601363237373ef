// LD_AUDIT module that makes chosen Node-API calls fail, for tests.
//
// Node exports the napi_* functions from its own executable, so LD_PRELOAD
// cannot interpose them; an audit module can rebind each call site instead.
//
//   ZANTO_FAULT_FROM=libzanto_test_manager   only calls made from objects
//                                            whose path contains this text
//   ZANTO_NAPI_FAULTS=name:skip:count:status[,...]
//       let `skip` calls of `name` through, fail the next `count` with
//       `status`, then let the rest through.
#define _GNU_SOURCE
#include <link.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <node_api.h>

typedef struct {
  const char* name;
  void* wrapper;
  uintptr_t real;
  int skip;
  int count;
  int status;
  atomic_int calls;
} Fault;

static int failNow(Fault* f) {
  int n = atomic_fetch_add(&f->calls, 1);
  return n >= f->skip && n < f->skip + f->count;
}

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
  FAULT_COUNT
};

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
};

#define FORWARD(index, type, ...)                              \
  Fault* f = &faults[index];                                   \
  if (failNow(f)) return (napi_status)f->status;               \
  return ((type)f->real)(__VA_ARGS__)

static napi_status wrapGetGlobal(napi_env env, napi_value* result) {
  FORWARD(GET_GLOBAL, napi_status (*)(napi_env, napi_value*), env, result);
}
static napi_status wrapGetReferenceValue(napi_env env, napi_ref ref, napi_value* result) {
  FORWARD(GET_REFERENCE_VALUE, napi_status (*)(napi_env, napi_ref, napi_value*), env, ref, result);
}
static napi_status wrapTypeof(napi_env env, napi_value value, napi_valuetype* result) {
  FORWARD(TYPEOF, napi_status (*)(napi_env, napi_value, napi_valuetype*), env, value, result);
}
static napi_status wrapCreateStringUtf8(napi_env env, const char* str, size_t length, napi_value* result) {
  FORWARD(CREATE_STRING_UTF8, napi_status (*)(napi_env, const char*, size_t, napi_value*), env, str, length, result);
}
static napi_status wrapCreateThreadsafeFunction(napi_env env, napi_value func, napi_value resource,
                                                napi_value resourceName, size_t maxQueue, size_t threads,
                                                void* finalizeData, napi_finalize finalize, void* context,
                                                napi_threadsafe_function_call_js callJs,
                                                napi_threadsafe_function* result) {
  FORWARD(CREATE_TSFN,
          napi_status (*)(napi_env, napi_value, napi_value, napi_value, size_t, size_t, void*, napi_finalize, void*,
                          napi_threadsafe_function_call_js, napi_threadsafe_function*),
          env, func, resource, resourceName, maxQueue, threads, finalizeData, finalize, context, callJs, result);
}
static napi_status wrapCallThreadsafeFunction(napi_threadsafe_function tsfn, void* data,
                                              napi_threadsafe_function_call_mode mode) {
  FORWARD(CALL_TSFN, napi_status (*)(napi_threadsafe_function, void*, napi_threadsafe_function_call_mode), tsfn, data,
          mode);
}

static napi_status wrapCreateInt32(napi_env env, int32_t value, napi_value* result) {
  FORWARD(CREATE_INT32, napi_status (*)(napi_env, int32_t, napi_value*), env, value, result);
}
static napi_status wrapCreateDouble(napi_env env, double value, napi_value* result) {
  FORWARD(CREATE_DOUBLE, napi_status (*)(napi_env, double, napi_value*), env, value, result);
}
static napi_status wrapGetBoolean(napi_env env, bool value, napi_value* result) {
  FORWARD(GET_BOOLEAN, napi_status (*)(napi_env, bool, napi_value*), env, value, result);
}
static napi_status wrapGetValueStringUtf8(napi_env env, napi_value value, char* buffer, size_t size, size_t* result) {
  FORWARD(GET_VALUE_STRING_UTF8, napi_status (*)(napi_env, napi_value, char*, size_t, size_t*), env, value, buffer, size,
          result);
}

static void parsePlan(void) {
  const char* plan = getenv("ZANTO_NAPI_FAULTS");
  if (plan == NULL) return;
  char* copy = strdup(plan);
  for (char* item = strtok(copy, ","); item != NULL; item = strtok(NULL, ",")) {
    char* name = item;
    char* rest = strchr(item, ':');
    if (rest == NULL) continue;
    *rest++ = '\0';
    for (int i = 0; i < FAULT_COUNT; ++i) {
      if (strcmp(faults[i].name, name) != 0) continue;
      faults[i].skip = (int)strtol(rest, &rest, 10);
      faults[i].count = (int)strtol(rest + (*rest == ':'), &rest, 10);
      faults[i].status = (int)strtol(rest + (*rest == ':'), &rest, 10);
    }
  }
  free(copy);
}

unsigned int la_version(unsigned int version) {
  (void)version;
  parsePlan();
  return LAV_CURRENT;
}

unsigned int la_objopen(struct link_map* map, Lmid_t lmid, uintptr_t* cookie) {
  (void)lmid;
  *cookie = (uintptr_t)map;
  return LA_FLG_BINDTO | LA_FLG_BINDFROM;
}

uintptr_t la_symbind64(Elf64_Sym* sym, unsigned int ndx, uintptr_t* refcook, uintptr_t* defcook,
                       unsigned int* flags, const char* symname) {
  (void)ndx;
  (void)defcook;
  (void)flags;
  const char* from = getenv("ZANTO_FAULT_FROM");
  const struct link_map* caller = (const struct link_map*)*refcook;
  if (from == NULL || caller == NULL || caller->l_name == NULL || strstr(caller->l_name, from) == NULL) {
    return sym->st_value;
  }
  for (int i = 0; i < FAULT_COUNT; ++i) {
    if (strcmp(faults[i].name, symname) == 0 && faults[i].count > 0) {
      faults[i].real = sym->st_value;
      return (uintptr_t)faults[i].wrapper;
    }
  }
  return sym->st_value;
}
