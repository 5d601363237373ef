// A native program that links only the log library, with no JavaScript
// engine in the process and no Node-API stubs: it must load, start and
// write the engine's log file (the libraries bind Node-API lazily, so a
// program that calls nothing needing an engine never resolves it). Exits 0
// when the line reached the file; a load failure ends it before main.
#include <hilog/capture.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "zanto/log/quenra_log.h"

int main() {
  hilog_standin::setStderrEcho(false);
  char folder[] = "/tmp/zanto-log-without-engine-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 2;
  const std::string path = std::string(folder) + "/engine.log";
  std::snprintf(quenraloginfo, sizeof quenraloginfo, "%s", path.c_str());
  quenra_log("written without an engine: %d", 42);
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(path.c_str());
  rmdir(folder);
  if (text.find("written without an engine: 42") == std::string::npos) {
    std::fprintf(stderr, "the line did not reach %s: [%s]\n", path.c_str(), text.c_str());
    return 1;
  }
  return 0;
}
