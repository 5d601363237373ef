// node for arm64 under the emulator: what an aarch64 build's JavaScript-hosted
// tests, its demo and the engines runner start as node (<build>/bin/node). A
// node that starts node again starts this program (ZANTO_NODE_LAUNCHER), as
// the kernel here runs no aarch64 program by itself.
//
// The dynamic linker's variables a test sets (LD_PRELOAD, LD_AUDIT) are meant
// for the aarch64 process: they go to it through the emulator's -E, and are
// kept from the emulator, an x86-64 program whose loader would refuse the
// aarch64 libraries they name. This program is linked statically for the same
// reason: a loader of its own would say so on stderr, which tests read.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "node_launcher_config.h"  // ZANTO_EMULATOR, ZANTO_TARGET_NODE, ZANTO_LAUNCHER

static const char* const kEmulator[] = {ZANTO_EMULATOR};
static const char* const kPassed[] = {"LD_PRELOAD", "LD_AUDIT"};
#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

// "-E" and "NAME=value", both owned by the caller.
static char* joined(const char* name, const char* value) {
  size_t size = strlen(name) + strlen(value) + 2;
  char* text = malloc(size);
  if (text) snprintf(text, size, "%s=%s", name, value);
  return text;
}

int main(int argc, char** argv) {
  if (access(ZANTO_TARGET_NODE, X_OK) != 0) {
    fprintf(stderr, "%s is missing: npm ci --cpu=arm64 in tests/aarch64 (make test-aarch64-js does)\n",
            ZANTO_TARGET_NODE);
    return 127;
  }
  // The emulator's words, -E for this launcher and each variable passed on,
  // node, its arguments, and the closing null.
  char** args = calloc(COUNT(kEmulator) + 2 * (1 + COUNT(kPassed)) + (size_t)argc + 1, sizeof(char*));
  if (!args) return 127;
  size_t n = 0;
  for (size_t i = 0; i < COUNT(kEmulator); ++i) args[n++] = (char*)kEmulator[i];
  args[n++] = "-E";
  args[n++] = joined("ZANTO_NODE_LAUNCHER", ZANTO_LAUNCHER);
  for (size_t i = 0; i < COUNT(kPassed); ++i) {
    const char* value = getenv(kPassed[i]);
    if (value && *value) {
      args[n++] = "-E";
      args[n++] = joined(kPassed[i], value);
    }
  }
  args[n++] = ZANTO_TARGET_NODE;
  for (int i = 1; i < argc; ++i) args[n++] = argv[i];
  for (size_t i = 0; i < n; ++i) {
    if (!args[i]) return 127;
  }
  for (size_t i = 0; i < COUNT(kPassed); ++i) unsetenv(kPassed[i]);
  // The aarch64 process's own, which the emulator's words set.
  unsetenv("LD_LIBRARY_PATH");
  execvp(args[0], args);
  perror(args[0]);
  return 127;
}
