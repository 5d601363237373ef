/*
 * Resolves a manager's name to its singleton and the address of its mainThreadId field. Only the
 * looked-up manager's GetInstance is called, and it is called on each lookup. An unknown name
 * gives a default ManagerSlot.
 */
#include "managers.h"

#include <map>

#include "log_helper.h"
#include "test_manager.h"
#include "tunnel_managers.h"

namespace host {

namespace {

template <typename Manager>
ManagerSlot slotOf() {
  Manager* manager = Manager::GetInstance();
  return {manager, &manager->mainThreadId};
}

}  // namespace

ManagerSlot findManager(const std::string& name) {
  static const std::map<std::string, ManagerSlot (*)()> table = {
      {"LogHelper", slotOf<LogHelper>},
      {"TestManager", slotOf<TestManager>},
      {"Tunnel", slotOf<Tunnel>},
      {"VpnManger", slotOf<VpnManger>},
  };
  auto it = table.find(name);
  return it == table.end() ? ManagerSlot{} : it->second();
}

}  // namespace host
