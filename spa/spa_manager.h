// SpaManager: the single-packet-authorization request seed.
#pragma once

#include "zanto/bridge/entry_points.h"
#include "zanto/bridge/inapi.h"
#include "zanto/bridge/singleton.h"

#pragma GCC visibility push(default)

class SpaManager : public INapi, public Singleton<SpaManager> {
 public:
  SpaManager();  // out of line, in libzanto_spa: see Singleton
  int mainThreadId = 0;
};

#pragma GCC visibility pop
