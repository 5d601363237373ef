/*
 * Maps a manager's class name to its singleton's registry interface and the address of its
 * mainThreadId field, so the exported JS functions can reach any manager by a string. Each lookup
 * calls GetInstance() anew through the stored slotOf instantiation.
 */
#include "managers.h"

#include <map>

#include "test_manager.h"
#include "zanto/auth/auth_manager.h"
#include "zanto/config/config_manager.h"
#include "zanto/log/log_helper.h"
#include "zanto/spa/spa_manager.h"
#include "zanto/tunnel/tunnel_managers.h"
#include "zanto/user/user_manager.h"

namespace host {

namespace {

template <typename Manager>
ManagerSlot slotOf() {
  Manager* manager = Manager::GetInstance();
  // Compiles only for a Manager whose pointer converts to INapi* and which has an int mainThreadId
  // member.
  return {manager, &manager->mainThreadId};
}

}  // namespace

ManagerSlot findManager(const std::string& name) {
  // Never destroyed, like the tables engine threads use while the process exits.
  static const auto* const table = new std::map<std::string, ManagerSlot (*)()>{
      {"AuthManager", slotOf<AuthManager>}, {"ConfigManager", slotOf<ConfigManager>}, {"LogHelper", slotOf<LogHelper>},
      {"SpaManager", slotOf<SpaManager>},   {"TestManager", slotOf<TestManager>},     {"Tunnel", slotOf<Tunnel>},
      {"UserManager", slotOf<UserManager>}, {"VpnManger", slotOf<VpnManger>},
  };
  auto it = table->find(name);
  // An unknown name yields both pointers null; callers check registry before using either.
  return it == table->end() ? ManagerSlot{} : it->second();
}

}  // namespace host
