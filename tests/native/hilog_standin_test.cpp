// The HiLog stand-in's format dialect, its captured lines, the lines it
// leaves unformatted while nothing keeps or echoes them, and its prints in
// a child forked while other threads print.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <hilog/capture.h>
#include <hilog/log.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fork_support.h"

namespace {

using hilog_standin::formatForTest;

TEST(HiLogFormat, PublicAndPrivateFormsOfEveryConversion) {
  struct Case {
    std::string got;
    std::string expected;
  };
  const Case cases[] = {
      {formatForTest("%{public}d", -42), "-42"},
      {formatForTest("%{private}d", 42), "<private>"},
      {formatForTest("%{public}s", "text"), "text"},
      {formatForTest("%{private}s", "secret"), "<private>"},
      {formatForTest("%{public}u|%{public}x|%{public}X|%{public}o", 7u, 255u, 255u, 8u), "7|ff|FF|10"},
      {formatForTest("%{public}lld %{public}ld", LLONG_MIN, 1L << 40), "-9223372036854775808 1099511627776"},
      {formatForTest("%{public}zu %{public}hhd", static_cast<size_t>(5), 300), "5 44"},
      {formatForTest("%{public}.2f %{public}e", 3.14159, 1.0), "3.14 1.000000e+00"},
      {formatForTest("%{public}c", 'A'), "A"},
      {formatForTest("[%{public}5d][%{public}-3s]", 12, "a"), "[   12][a  ]"},
      {formatForTest("%{public}*d|%{public}.*s", 4, 7, 2, "abcdef"), "   7|ab"},
      {formatForTest("%{private}*d then %{public}d", 4, 7, 9), "<private> then 9"},
      {formatForTest("plain %d and %s", 5, "x"), "plain 5 and x"},
      {formatForTest("100%% done"), "100% done"},
      {formatForTest("%{public}s", static_cast<const char*>(nullptr)), "(null)"},
      {formatForTest("dangling %"), "dangling %"},
      {formatForTest("%{public unclosed"), "%{public unclosed"},
      {formatForTest("错误: env 或 funcRef 无效"), "错误: env 或 funcRef 无效"},
      {formatForTest("status=%{public}d, 重试次数=%{public}d", 9, 2), "status=9, 重试次数=2"},
      // A conversion the stand-in does not format (a width or precision of
      // more than four digits, wide characters and texts, %m, positions)
      // takes no argument, and then neither does any other: the format is
      // printed as written.
      {formatForTest("%12345d|%{public}s", 5, "x"), "%12345d|%{public}s"},
      {formatForTest("%{public}.12345f|%{public}s", 2.5, "x"), "%{public}.12345f|%{public}s"},
      {formatForTest("%{public}d|%C|%{public}s", 1, L'w', "x"), "%{public}d|%C|%{public}s"},
      {formatForTest("%S|%{public}s", L"wide", "x"), "%S|%{public}s"},
      {formatForTest("%{public}lc|%{public}s", L'w', "x"), "%{public}lc|%{public}s"},
      {formatForTest("%{public}ls|%{public}s", L"wide", "x"), "%{public}ls|%{public}s"},
      {formatForTest("%m|%{public}s", "x"), "%m|%{public}s"},
      {formatForTest("%{public}s|%2$d", "x", 5), "%{public}s|%2$d"},
      {formatForTest("%{public}s|%hs|%{public}zf", "x", "y", 1.0), "%{public}s|%hs|%{public}zf"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(HiLogFormat, NeverWritesThroughPercentN) {
  int target = 77;
  EXPECT_EQ(formatForTest("ab%n%{public}d", &target, 5), "ab5");
  EXPECT_EQ(target, 77);
}

TEST(HiLogCapture, KeepsLevelDomainTagFormatAndText) {
  hilog_standin::setStderrEcho(false);
  hilog_standin::startCapture();
  EXPECT_EQ(OH_LOG_Print(LOG_APP, LOG_WARN, 0x3200, "JsFunction", "n=%{public}d", 3), 3);
  OH_LOG_Print(LOG_APP, LOG_INFO, 0xD000000, "VornNapi", "%{public}s\n", "line");
  EXPECT_EQ(OH_LOG_Print(LOG_APP, LOG_INFO, 1, nullptr, "x"), -1) << "a null tag is refused";
  EXPECT_EQ(OH_LOG_Print(LOG_APP, LOG_INFO, 1, "t", nullptr), -1) << "a null format is refused";
  auto lines = hilog_standin::stopCapture();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, LOG_WARN);
  EXPECT_EQ(lines[0].domain, 0x3200u);
  EXPECT_EQ(lines[0].tag, "JsFunction");
  EXPECT_EQ(lines[0].text, "n=3");
  EXPECT_EQ(lines[0].format, "n=%{public}d") << "the format as the caller passed it";
  EXPECT_EQ(lines[1].domain, 0xD000000u);
  EXPECT_EQ(lines[1].text, "line\n");
  EXPECT_EQ(lines[1].format, "%{public}s\n");
  OH_LOG_Print(LOG_APP, LOG_INFO, 1, "t", "after stop");
  EXPECT_TRUE(hilog_standin::takeCaptured().empty());
  hilog_standin::setStderrEcho(true);
}

// A page that cannot be read: a text argument pointing into it kills
// whatever formats it.
class UnreadablePage {
 public:
  UnreadablePage() : page_(mmap(nullptr, kBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
  ~UnreadablePage() {
    if (page_ != MAP_FAILED) munmap(page_, kBytes);
  }
  UnreadablePage(const UnreadablePage&) = delete;
  UnreadablePage& operator=(const UnreadablePage&) = delete;
  bool made() const { return page_ != MAP_FAILED; }
  const char* text() const { return static_cast<const char*>(page_); }

 private:
  static constexpr size_t kBytes = 4096;
  void* page_;
};

// The lines after capture starts, formatted: public and private forms, a
// text, an integer, a width and precision, a literal percent.
void printAfterCaptureStarts() {
  EXPECT_EQ(OH_LOG_Print(LOG_APP, LOG_INFO, 0x3200, "quiet", "%{public}s=%{public}d", "after", 1), 7);
  OH_LOG_Print(LOG_APP, LOG_WARN, 0x3200, "quiet", "%{private}s|%{public}5.1f|100%%", "secret", 2.5);
}

TEST(HiLogQuiet, LinesGoingNowhereAreNotFormattedYetCaptureGetsTheNextOnesWhole) {
  hilog_standin::setStderrEcho(false);
  hilog_standin::stopCapture();
  UnreadablePage unreadable;
  ASSERT_TRUE(unreadable.made());
  // The argument is never read while nothing keeps or echoes the line...
  EXPECT_EXIT(std::_Exit(OH_LOG_Print(LOG_APP, LOG_INFO, 0x3200, "quiet", "%{public}s", unreadable.text())),
              ::testing::ExitedWithCode(0), "")
      << "a line going nowhere was formatted";
  // ...and is read, fatally, as soon as capture is on: the check above
  // would catch a stand-in that formatted it.
  EXPECT_DEATH(
      {
        hilog_standin::startCapture();
        OH_LOG_Print(LOG_APP, LOG_INFO, 0x3200, "quiet", "%{public}s", unreadable.text());
      },
      "");

  EXPECT_EQ(OH_LOG_Print(LOG_APP, LOG_INFO, 0x3200, "quiet", "before %{public}d", 0), 0);
  hilog_standin::startCapture();
  printAfterCaptureStarts();
  auto lines = hilog_standin::stopCapture();
  ASSERT_EQ(lines.size(), 2u) << "only the lines printed after capture started";
  EXPECT_EQ(lines[0].text, "after=1");
  EXPECT_EQ(lines[0].tag, "quiet");
  EXPECT_EQ(lines[1].level, LOG_WARN);
  EXPECT_EQ(lines[1].text, "<private>|  2.5|100%");
  hilog_standin::setStderrEcho(true);
}

TEST(HiLogQuiet, EchoAloneStillFormatsEveryLine) {
  hilog_standin::stopCapture();
  hilog_standin::setStderrEcho(true);
  char name[] = "/tmp/zanto-hilog-echo-XXXXXX";
  const int echoFile = mkstemp(name);
  ASSERT_GE(echoFile, 0);
  const int savedStderr = dup(STDERR_FILENO);
  dup2(echoFile, STDERR_FILENO);
  printAfterCaptureStarts();
  dup2(savedStderr, STDERR_FILENO);
  close(savedStderr);
  std::string echoed(256, '\0');
  const ssize_t got = pread(echoFile, echoed.data(), echoed.size(), 0);
  echoed.resize(got > 0 ? static_cast<size_t>(got) : 0);
  close(echoFile);
  unlink(name);
  EXPECT_EQ(echoed, "I 0x3200/quiet: after=1\nW 0x3200/quiet: <private>|  2.5|100%\n");
  EXPECT_TRUE(hilog_standin::takeCaptured().empty()) << "echo alone keeps nothing";
}

// Prints with the lines captured, and not echoed, but where a test says so.
class HiLogPrint : public ::testing::Test {
 protected:
  hilog_standin::QuietCapture capture_;
};

TEST_F(HiLogPrint, ChildPrintsToHiLogWhileOtherThreadsDo) {
  // Echoed lines make each print hold the sink's lock for a write; they go
  // to /dev/null meanwhile.
  const int savedStderr = dup(STDERR_FILENO);
  const int devNull = open("/dev/null", O_WRONLY);
  dup2(devNull, STDERR_FILENO);
  hilog_standin::setStderrEcho(true);
  auto print = [](int i) { OH_LOG_Print(LOG_APP, LOG_INFO, 0x3200, "hilog_fork", "busy %{public}d", i); };
  ForkOutcome outcome = forkWhileBusy({print, print}, [](int i) {
    return OH_LOG_Print(LOG_APP, LOG_INFO, 0x3200, "hilog_fork", "child %{public}d", i) > 0 ? 0 : kForkedChildFailed;
  });
  hilog_standin::setStderrEcho(false);
  dup2(savedStderr, STDERR_FILENO);
  close(savedStderr);
  close(devNull);
  ASSERT_EQ(outcome.children.size(), static_cast<size_t>(kForkedChildren));
  EXPECT_EQ(outcome.stuck, 0) << "children hung in OH_LOG_Print";
  EXPECT_EQ(outcome.failed, 0);
}

}  // namespace
