// The fixture the log units' tests share: a scratch folder holding the log
// file, the writer's path set to it, HiLog captured; and helpers to read,
// make and split log files.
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
#include <regex>
#include <string>
#include <vector>

#include "zanto/log/quenra_log.h"

// One line of the writer's: [stamp][pid][tid] text.
inline const std::regex kLine(
    R"(\[(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123]\d \d\d:\d\d:\d\d\]\[(\d+)\]\[(\d+)\] (.*))");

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

class LogFixture : public ::testing::Test {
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
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      out.push_back(text.substr(start, nl - start));
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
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
