// VPN configuration entry points: each forwards to its VpnManger callback.
#include "tunnel_managers.h"
#include "zanto/bridge/dispatch.h"

using zanto::dispatchToJs;

VpnManger::VpnManger() = default;

extern "C" {
void createVPN() { dispatchToJs(zanto::callbackOf::createVPN); }
// The address goes on as given, without the textOrEmpty step that tunnelUpdateStatus applies.
void addAddress(const char* address, int prefixLength) {
  dispatchToJs(zanto::callbackOf::addAddress, address, prefixLength);
}
void addRoute(const char* address, int prefixLength) {
  dispatchToJs(zanto::callbackOf::addRoute, address, prefixLength);
}
// start, end and flag are forwarded unchanged and in the same order; addExcludeRouteByRange below
// differs only in the callback it selects.
void addRouteByRange(const char* start, const char* end, bool flag) {
  dispatchToJs(zanto::callbackOf::addRouteByRange, start, end, flag);
}
void addExcludeRouteByRange(const char* start, const char* end, bool flag) {
  dispatchToJs(zanto::callbackOf::addExcludeRouteByRange, start, end, flag);
}
void addDnsAddress(const char* address) { dispatchToJs(zanto::callbackOf::addDnsAddress, address); }
void setMtu(int mtu) {
  // Each note is its whole format, with no arguments: the texts hold no '%'.
  constexpr zanto::CallFormNotes notes{
      .afterDirect = [] { QUENRA_HILOG(LOG_INFO, "VPNManger 主线程 setMtu"); },
      .beforeThreadSafe = [] { QUENRA_HILOG(LOG_INFO, "VPNManger 子线程 setMtu"); },
  };
  // The dispatch is the same as in the other entry points, plus the two notes; by their field
  // names, one is logged after a direct call and the other before a thread-safe call.
  zanto::dispatchToJsNoted(notes, zanto::callbackOf::setMtu, mtu);
}
// Takes no arguments, so only the callback selector is passed on.
void reStartVpn() { dispatchToJs(zanto::callbackOf::reStartVpn); }
}
