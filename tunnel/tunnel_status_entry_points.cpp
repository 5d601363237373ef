// Tunnel status entry points: each forwards to its Tunnel callback.
#include "zanto/bridge/dispatch.h"
#include "zanto/log/quenra_log.h"
#include "tunnel_managers.h"

using zanto::callJsCallback;

extern "C" {
void tunnelUpdateStatus(const char* tunnelName, int status, int value) {
  tunnelName = zanto::textOrEmpty(tunnelName);
  quenra_log("VPNTunnelManager tunnelaName %s status %d", tunnelName, status);
  callJsCallback<Tunnel>("tunnelUpdateStatus", tunnelName, status, value);
}
void tunnelConnectFinish() { callJsCallback<Tunnel>("tunnelConnectFinish"); }
}
