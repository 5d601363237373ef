// SpaManager: the single-packet-authorization request seed.
#pragma once

#include "zanto/bridge/inapi.h"
#include "zanto/bridge/singleton.h"

#pragma GCC visibility push(default)

class SpaManager : public INapi, public Singleton<SpaManager> {
 public:
  SpaManager();  // out of line, in libzanto_spa: see Singleton
  int mainThreadId = 0;
};

// Entry point for the engine: any thread, never fails, returns nothing. The
// seed is copied and never written through; a null seed is empty.
extern "C" void updateRequestSeed(char* seed);  // "updateRequestSeed"

#pragma GCC visibility pop
