// Device kit stand-in for libace_napi.z.so: every Node-API function the eight
// libraries import, one per line, each checked against the kit's header.
// They exist for linking; a call does nothing and returns a failure status.
// A library that starts to use another function fails to link in a device
// build until the function is added here.
#include <napi/native_api.h>

// The one status every stub returns. It is napi_generic_failure rather than napi_ok, so a caller
// that checks the status takes each call as failed and does not go on to use an output it never
// got.
#define KIT_STUB_STATUS napi_generic_failure
// Defines an exported function with the given name and parameter types, using the header's
// NAPI_EXTERN linkage and NAPI_CDECL calling convention. The parameters are listed by type only,
// so none is read. No out-pointer is written: napi_get_global, for example, leaves its napi_value*
// holding whatever the caller put there.
#define KIT_STUB(name, ...) \
  NAPI_EXTERN napi_status NAPI_CDECL name(__VA_ARGS__) { return KIT_STUB_STATUS; }

// One entry per imported function, in alphabetical order. The types after each name must match the
// header's declaration, because the header is included and a differing definition of the same
// function does not compile.
KIT_STUB(napi_acquire_threadsafe_function, napi_threadsafe_function)
KIT_STUB(napi_add_env_cleanup_hook, node_api_basic_env, napi_cleanup_hook, void*)
KIT_STUB(napi_call_function, napi_env, napi_value, napi_value, size_t, const napi_value*, napi_value*)
KIT_STUB(napi_call_threadsafe_function, napi_threadsafe_function, void*, napi_threadsafe_function_call_mode)
KIT_STUB(napi_close_handle_scope, napi_env, napi_handle_scope)
KIT_STUB(napi_create_double, napi_env, double, napi_value*)
KIT_STUB(napi_create_function, napi_env, const char*, size_t, napi_callback, void*, napi_value*)
KIT_STUB(napi_create_int32, napi_env, int32_t, napi_value*)
KIT_STUB(napi_create_int64, napi_env, int64_t, napi_value*)
KIT_STUB(napi_create_reference, napi_env, napi_value, uint32_t, napi_ref*)
KIT_STUB(napi_create_string_utf8, napi_env, const char*, size_t, napi_value*)
KIT_STUB(napi_create_threadsafe_function, napi_env, napi_value, napi_value, napi_value, size_t, size_t, void*,
         napi_finalize, void*, napi_threadsafe_function_call_js, napi_threadsafe_function*)
KIT_STUB(napi_delete_reference, napi_env, napi_ref)
KIT_STUB(napi_get_and_clear_last_exception, napi_env, napi_value*)
KIT_STUB(napi_get_boolean, napi_env, bool, napi_value*)
KIT_STUB(napi_get_cb_info, napi_env, napi_callback_info, size_t*, napi_value*, napi_value*, void**)
KIT_STUB(napi_get_global, napi_env, napi_value*)
KIT_STUB(napi_get_last_error_info, node_api_basic_env, const napi_extended_error_info**)
KIT_STUB(napi_get_named_property, napi_env, napi_value, const char*, napi_value*)
KIT_STUB(napi_get_null, napi_env, napi_value*)
KIT_STUB(napi_get_reference_value, napi_env, napi_ref, napi_value*)
KIT_STUB(napi_get_undefined, napi_env, napi_value*)
KIT_STUB(napi_get_value_bool, napi_env, napi_value, bool*)
KIT_STUB(napi_get_value_double, napi_env, napi_value, double*)
KIT_STUB(napi_get_value_int32, napi_env, napi_value, int32_t*)
KIT_STUB(napi_get_value_string_utf8, napi_env, napi_value, char*, size_t, size_t*)
KIT_STUB(napi_is_exception_pending, napi_env, bool*)
KIT_STUB(napi_open_handle_scope, napi_env, napi_handle_scope*)
KIT_STUB(napi_release_threadsafe_function, napi_threadsafe_function, napi_threadsafe_function_release_mode)
KIT_STUB(napi_remove_env_cleanup_hook, node_api_basic_env, napi_cleanup_hook, void*)
KIT_STUB(napi_throw, napi_env, napi_value)
KIT_STUB(napi_throw_error, napi_env, const char*, const char*)
KIT_STUB(napi_throw_type_error, napi_env, const char*, const char*)
KIT_STUB(napi_typeof, napi_env, napi_value, napi_valuetype*)
KIT_STUB(napi_unref_threadsafe_function, node_api_basic_env, napi_threadsafe_function)
