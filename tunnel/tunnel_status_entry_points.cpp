// Tunnel status entry points: each forwards to its Tunnel callback.
#include "tunnel_managers.h"
#include "zanto/bridge/dispatch.h"
#include "zanto/log/quenra_log.h"

using zanto::dispatchToJs;

Tunnel::Tunnel() = default;

extern "C" {
void tunnelUpdateStatus(const char* tunnelName, int status, int value) {
  // The same adjusted name goes to both the log line and the dispatch, so they report the same
  // text.
  tunnelName = zanto::textOrEmpty(tunnelName);
  quenra_log("VPNTunnelManager tunnelaName %s status %d", tunnelName, status);
  // value is dispatched but not logged.
  dispatchToJs(zanto::callbackOf::tunnelUpdateStatus, tunnelName, status, value);
}
void tunnelConnectFinish() { dispatchToJs(zanto::callbackOf::tunnelConnectFinish); }
}
