// The managers the host front end registers into, by class name.
#pragma once

#include <string>

#include "zanto/bridge/inapi.h"

namespace host {

struct ManagerSlot {
  INapi* registry = nullptr;
  int* mainThreadId = nullptr;
};

// Any thread. The manager's exported instance, or an empty slot for an unknown name.
ManagerSlot findManager(const std::string& name);

}  // namespace host
