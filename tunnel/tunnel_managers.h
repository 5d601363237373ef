// VpnManger and Tunnel: the two managers of libzanto_tunnel, and its entry points.
#pragma once

#include "zanto/bridge/inapi.h"
#include "zanto/bridge/singleton.h"

#pragma GCC visibility push(default)

// Registry of the VPN configuration callbacks ("createVpn", "addAddress", ...).
class VpnManger : public INapi, public Singleton<VpnManger> {
 public:
  VpnManger();  // out of line, in libzanto_tunnel: see Singleton
  int mainThreadId = 0;
};

// Registry of the tunnel status callbacks ("tunnelUpdateStatus", "tunnelConnectFinish").
class Tunnel : public INapi, public Singleton<Tunnel> {
 public:
  Tunnel();  // out of line, in libzanto_tunnel: see Singleton
  int mainThreadId = 0;
};

// Entry points for the engine: any thread, never fail, return nothing.
// Texts are copied before the call returns; a null text counts as empty.
extern "C" {
void createVPN();                                                          // "createVpn"
void addAddress(const char* address, int prefixLength);                    // "addAddress"
void addRoute(const char* address, int prefixLength);                      // "addRoute"
void addRouteByRange(const char* start, const char* end, bool flag);       // "addRouteByRange"
void addExcludeRouteByRange(const char* start, const char* end, bool flag);  // "addExcludeRouteByRange"
void addDnsAddress(const char* address);                                   // "addDnsAddress"
void setMtu(int mtu);                                                      // "setMtu", with two HiLog notes
void reStartVpn();                                                         // "restartVpn"
// Also writes "VPNTunnelManager tunnelaName %s status %d" to the engine's log.
void tunnelUpdateStatus(const char* tunnelName, int status, int value);    // "tunnelUpdateStatus" (Tunnel)
void tunnelConnectFinish();                                                // "tunnelConnectFinish" (Tunnel)
}

#pragma GCC visibility pop
