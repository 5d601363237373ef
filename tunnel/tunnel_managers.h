// VpnManger and Tunnel: the two managers of libzanto_tunnel. Its entry points
// are declared from the bridge's table (zanto/bridge/entry_points.h).
#pragma once

#include "zanto/bridge/entry_points.h"
#include "zanto/bridge/inapi.h"
#include "zanto/bridge/singleton.h"

#pragma GCC visibility push(default)

// Registry of the VPN configuration callbacks (the table's VpnManger rows).
class VpnManger : public INapi, public Singleton<VpnManger> {
 public:
  VpnManger();  // out of line, in libzanto_tunnel: see Singleton
  int mainThreadId = 0;
};

// Registry of the tunnel status callbacks (the table's Tunnel rows).
class Tunnel : public INapi, public Singleton<Tunnel> {
 public:
  Tunnel();  // out of line, in libzanto_tunnel: see Singleton
  int mainThreadId = 0;
};

#pragma GCC visibility pop
