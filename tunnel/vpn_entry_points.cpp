// VPN configuration entry points: each forwards to its VpnManger callback.
#include "zanto/bridge/dispatch.h"
#include "tunnel_managers.h"

using zanto::callJsCallback;

extern "C" {
void createVPN() { callJsCallback<VpnManger>("createVpn"); }
void addAddress(const char* address, int prefixLength) { callJsCallback<VpnManger>("addAddress", address, prefixLength); }
void addRoute(const char* address, int prefixLength) { callJsCallback<VpnManger>("addRoute", address, prefixLength); }
void addRouteByRange(const char* start, const char* end, bool flag) {
  callJsCallback<VpnManger>("addRouteByRange", start, end, flag);
}
void addExcludeRouteByRange(const char* start, const char* end, bool flag) {
  callJsCallback<VpnManger>("addExcludeRouteByRange", start, end, flag);
}
void addDnsAddress(const char* address) { callJsCallback<VpnManger>("addDnsAddress", address); }
void setMtu(int mtu) {
  zanto::callJsCallbackNoted<VpnManger>({"VPNManger 主线程 setMtu", "VPNManger 子线程 setMtu"}, "setMtu", mtu);
}
void reStartVpn() { callJsCallback<VpnManger>("restartVpn"); }
}
