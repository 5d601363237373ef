// A scratch log directory and helpers shared by the log tests.
#pragma once

#include <gtest/gtest.h>

#include <hilog/capture.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zanto/log/quenra_log.h"

// A time as the writer stamps it ("%b %e %T"), made by `convert`
// (localtime_r or gmtime_r).
inline std::string stampOf(time_t when, struct tm* (*convert)(const time_t*, struct tm*)) {
  char stamp[128] = {};
  struct tm parts {};
  convert(&when, &parts);
  strftime(stamp, sizeof stamp, "%b %e %T", &parts);
  return stamp;
}

// The TZ variable for the length of a scope, the previous one restored after.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    const char* previous = getenv("TZ");
    hadZone_ = previous != nullptr;
    if (hadZone_) previous_ = previous;
    set(zone);
  }
  ~TimeZone() {
    if (hadZone_) {
      set(previous_.c_str());
    } else {
      unsetenv("TZ");
      tzset();
    }
  }
  static void set(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  bool hadZone_ = false;
  std::string previous_;
};

class LogDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zanto-log-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    logPath = dir + "/engine.log";
    setPath(logPath);
    hilog_standin::setStderrEcho(false);
    hilog_standin::startCapture();
  }
  void TearDown() override {
    hilog_standin::stopCapture();
    hilog_standin::setStderrEcho(true);
    setPath("");
    std::filesystem::remove_all(dir);
  }

  static void setPath(const std::string& path) {
    std::memset(quenraloginfo, 0, sizeof quenraloginfo);
    std::memcpy(quenraloginfo, path.data(), std::min(path.size(), sizeof quenraloginfo - 1));
  }

  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // A file of `size` bytes whose byte i is a printable function of i, so
  // that any slice of it is recognisable.
  static std::string pattern(size_t size, size_t from = 0) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('!' + (from + i) % 89);
    return bytes;
  }

  static void write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }

  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) out.push_back(text.substr(start, nl - start));
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
  }

  // A rotation stopped part-way leaves `before` with a prefix of its kept
  // tail (its last 5 MiB) copied over its start, or, once cut, the tail
  // alone: either way the whole tail is there. Returns how many bytes of
  // the tail were copied over the start (all of it when cut), or npos when
  // `now` is neither.
  static size_t tailCopiedOverStart(const std::string& now, const std::string& before) {
    constexpr size_t kKeep = 5'242'880;
    if (before.size() < 2 * kKeep) return std::string::npos;
    const std::string tail = before.substr(before.size() - kKeep);
    if (now == tail) return kKeep;
    if (now.size() != before.size()) return std::string::npos;
    size_t copied = 0;
    while (copied < kKeep && now[copied] == tail[copied]) ++copied;
    // Where the tail and the old start agree by chance, the copy may have
    // gone further: all that matters is that the rest is the old file.
    return now.compare(copied, std::string::npos, before, copied) == 0 ? copied : std::string::npos;
  }

  // HiLog lines of the log writer since the last call.
  static std::vector<std::string> mirrored() {
    std::vector<std::string> out;
    for (const auto& line : hilog_standin::takeCaptured()) {
      if (line.tag == "quenra_log") out.push_back(line.text);
    }
    return out;
  }

  std::string dir;
  std::string logPath;
};
