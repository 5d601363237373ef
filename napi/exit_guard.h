// Process-exit safety for code that engine threads run while the process
// exits: static destructors (the managers' registries among them) must not
// run under a thread that is still reading them.
#pragma once

#include <cstddef>

namespace zanto {

// Any thread. Registers the exit hook (again): it runs before every static
// object constructed so far is destroyed, marks the process as exiting and
// waits (at most about a second) for registry reads in progress to end.
void guardRegistriesAtExit();

// Any thread. Starts a registry read; false once the process is exiting, in
// which case nothing may be read and endRegistryRead must not be called.
bool beginRegistryRead();
// Any thread. Ends a read that beginRegistryRead allowed.
void endRegistryRead();

// Any thread. A registry read for the length of a scope, if still allowed.
class RegistryReadScope {
 public:
  RegistryReadScope() : open_(beginRegistryRead()) {}
  ~RegistryReadScope() {
    if (open_) endRegistryRead();
  }
  RegistryReadScope(const RegistryReadScope&) = delete;
  RegistryReadScope& operator=(const RegistryReadScope&) = delete;
  explicit operator bool() const { return open_; }

 private:
  bool open_;
};

// Any thread. Thread-safe calls whose context still exists (queued, or not
// yet freed); for tests and diagnostics.
size_t liveCallContexts();
void noteCallContextCreated();
void noteCallContextDestroyed();

}  // namespace zanto
