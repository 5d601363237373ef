// A native program built against the installed package: writes one line
// through the engine's log to the path given.
#include <zanto/log/quenra_log.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: log_line PATH TEXT\n");
    return 2;
  }
  std::strncpy(quenraloginfo, argv[1], sizeof quenraloginfo - 1);
  quenra_log("%s", argv[2]);
  return 0;
}
