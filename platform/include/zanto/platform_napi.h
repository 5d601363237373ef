// The one seam to the Node-API provider.
//
// Host builds compile against Node.js's own headers, device builds against
// the platform's native engine headers. Nothing else in the tree names
// either; switching providers changes this header and the link line.
#pragma once

#if defined(ZANTO_DEVICE_PLATFORM)
#include <napi/native_api.h>
#else
#include <node_api.h>
#endif
