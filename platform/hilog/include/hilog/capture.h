// Test-only side of the HiLog stand-in: keeps printed lines in memory.
// Not part of the device API; only tests and the host tools include it.
// While neither capture nor the stderr echo is on, OH_LOG_Print formats
// nothing; a line printed after either is turned on comes out whole.
#pragma once

#include <string>
#include <vector>

namespace hilog_standin {

struct Line {
  int level = 0;
  unsigned int domain = 0;
  std::string tag;
  std::string text;
  std::string format;  // as the caller passed it: tells a text given as the whole format from one given through "%s"
};

// Any thread. Starts keeping every following line (clears what was kept).
void startCapture();
// Any thread. Stops keeping lines; returns and forgets the kept ones.
std::vector<Line> stopCapture();
// Any thread. Returns and forgets the lines kept so far; capture goes on.
std::vector<Line> takeCaptured();
// Any thread. Turns the stderr echo of each line on or off (on by default).
void setStderrEcho(bool enabled);

// Captures lines, without echoing them, for its lifetime (a test's fixture
// holds one); then stops and echoes again.
class QuietCapture {
 public:
  QuietCapture() {
    setStderrEcho(false);
    startCapture();
  }
  ~QuietCapture() {
    stopCapture();
    setStderrEcho(true);
  }
  QuietCapture(const QuietCapture&) = delete;
  QuietCapture& operator=(const QuietCapture&) = delete;
};

// Any thread. The text OH_LOG_Print would produce for fmt and its arguments;
// exposed for tests of the format translation. Never fails.
std::string formatForTest(const char* fmt, ...);

// Any thread. Formats any format text, giving each conversion a sample
// argument of the type it asks for (42, 42.0, "text", a null pointer); for
// fuzzing the format translation. Never fails.
std::string formatWithSampleArguments(const char* fmt);

}  // namespace hilog_standin
