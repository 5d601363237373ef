// quenra_log and morvex_log through libzanto_log: the line form, splitting,
// cutting, a write cut short, the path, HiLog mirroring, and a forked child's
// lines, also while other threads log at the fork. Rotation has its own file.
#include <fcntl.h>
#include <hilog/log.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <ctime>
#include <regex>
#include <thread>

#include "fork_support.h"
#include "log_test_support.h"

namespace {

using zanto_test_lines = std::vector<std::string>;

std::string prefixOf(const std::string& line) { return line.substr(0, line.find("] ", line.rfind("][")) + 2); }

// The clock the writer stamps with (gettimeofday, log/quenra_log.cpp).
// time() reads a coarser clock that may still be in the previous second.
time_t secondsNow() {
  struct timeval now {};
  gettimeofday(&now, nullptr);
  return now.tv_sec;
}

// The append-only flag of a file for the length of a scope (root, on a
// filesystem that has the flag), so that the folder can be removed after.
class AppendOnly {
 public:
  ~AppendOnly() { clear(); }
  bool set(const std::string& path) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    if (fd_ < 0 || ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) return false;
    flags |= FS_APPEND_FL;
    return ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
  }
  void clear() {
    int flags = 0;
    if (fd_ >= 0 && ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_APPEND_FL;
      ioctl(fd_, FS_IOC_SETFLAGS, &flags);
    }
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

class LogWriter : public LogFixture {};

TEST_F(LogWriter, LineFormHasLocalTimePidAndKernelThreadId) {
  // POSIX zone texts need no zone files. On UTC a writer that stamped UTC
  // instead of local time would pass; the zones east and west show it.
  struct Case {
    const char* zone;
    bool offsetFromUtc;
  };
  const Case cases[] = {{"UTC0", false}, {"XYZ-8", true}, {"NST+3:30", true}};
  for (const Case& c : cases) {
    TimeZone zone(c.zone);
    std::filesystem::remove(logPath);
    mirrored();
    // A thread of its own for each zone: the writer keeps the last stamp it
    // made per thread, for the second it was made in.
    std::thread([&] {
      SCOPED_TRACE(c.zone);
      const time_t before = secondsNow();
      quenra_log("tunnel %s status %d", "wg0", 3);
      const time_t after = secondsNow();
      auto got = lines(read(logPath));
      ASSERT_EQ(got.size(), 1u);
      std::smatch m;
      ASSERT_TRUE(std::regex_match(got[0], m, kLine)) << got[0];
      EXPECT_EQ(m[2], std::to_string(getpid()));
      EXPECT_EQ(m[3], std::to_string(syscall(SYS_gettid)));
      EXPECT_EQ(m[4], "tunnel wg0 status 3");
      bool stampMatches = false;
      for (time_t t = before; t <= after; ++t) {
        const std::string local = stampOf(t, localtime_r);
        if (c.offsetFromUtc) ASSERT_NE(local, stampOf(t, gmtime_r)) << "the zone is not in effect";
        stampMatches |= got[0].compare(1, local.size(), local) == 0;
      }
      EXPECT_TRUE(stampMatches) << got[0];
      EXPECT_EQ(mirrored(), zanto_test_lines{"tunnel wg0 status 3\n"});
    }).join();
  }
}

TEST_F(LogWriter, SplitsAtEveryNewlineWithOneTimeStamp) {
  struct Case {
    const char* message;
    zanto_test_lines texts;
  };
  const Case cases[] = {
      {"first\nsecond", {"first", "second"}},
      {"ends with newline\n", {"ends with newline", ""}},
      {"", {""}},
      {"\n\n", {"", "", ""}},
      {"100% sure", {"100% sure"}},
  };
  for (const Case& c : cases) {
    setPath(logPath);
    std::filesystem::remove(logPath);
    quenra_log("%s", c.message);
    auto got = lines(read(logPath));
    ASSERT_EQ(got.size(), c.texts.size()) << c.message;
    for (size_t i = 0; i < got.size(); ++i) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(got[i], m, kLine)) << got[i];
      EXPECT_EQ(m[4], c.texts[i]);
      EXPECT_EQ(prefixOf(got[i]), prefixOf(got[0])) << "one time stamp per call";
    }
    zanto_test_lines expectedMirror;
    for (const auto& text : c.texts) expectedMirror.push_back(text + "\n");
    EXPECT_EQ(mirrored(), expectedMirror);
  }
}

TEST_F(LogWriter, CutsMessagesAt8191Bytes) {
  std::string big = pattern(10000);
  quenra_log("%s", big.c_str());
  auto got = lines(read(logPath));
  ASSERT_EQ(got.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(got[0], m, kLine));
  EXPECT_EQ(m[4], big.substr(0, 8191));
}

TEST_F(LogWriter, AWriteCutShortLeavesTheNextLineAtALineStart) {
  // A soft file-size limit a few bytes past the file's end makes the next
  // write stop part-way, as a full disk does, in this process. The line
  // after it must begin a line of its own. An append-only file cannot be cut
  // back: there the next line starts after a newline instead, also once the
  // file has been closed and opened again. So does a file that already ends
  // inside a line when the writer opens it (left by a crash or another
  // writer), and a file that ends with a whole line gets no empty line.
  enum class Tear {
    kWriteCutShort,  // the torn call's write stops part-way
    kLeftInFile,     // another writer puts a file ending in `message` in place
  };
  struct Case {
    const char* name;
    Tear tear;
    size_t room;  // bytes the limit lets the torn call write
    std::string message;
    zanto_test_lines kept;  // texts of the torn call's lines that stay
    bool appendOnly;
    bool pathChangedAndBack;  // after the tear: the writer closes the file and opens it again
  };
  const std::string longLine(300, 'x');
  const Case cases[] = {
      {"cut inside the prefix", Tear::kWriteCutShort, 5, "torn", {}, false, false},
      {"cut inside the text", Tear::kWriteCutShort, 40, "torn " + longLine, {}, false, false},
      {"cut in the second of two lines", Tear::kWriteCutShort, 200, "whole\n" + longLine, {"whole"}, false, false},
      {"no room at all", Tear::kWriteCutShort, 0, "torn", {}, false, false},
      {"append-only file", Tear::kWriteCutShort, 5, "torn", {}, true, false},
      {"append-only file, its path changed and back", Tear::kWriteCutShort, 5, "torn", {}, true, true},
      {"a file first opened inside a line", Tear::kLeftInFile, 0, "[torn", {}, false, false},
      {"a file first opened at a line start", Tear::kLeftInFile, 0, "", {}, false, false},
  };
  const std::string otherPath = dir + "/other.log";
  const std::string replacement = dir + "/replacement.log";
  struct sigaction ignore {};
  struct sigaction previousAction {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previousAction), 0);
  struct rlimit previousLimit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(logPath);
    quenra_log("before");
    AppendOnly appendOnly;
    if (c.appendOnly && !appendOnly.set(logPath)) {
      std::printf("[ SKIPPED  ] %s: cannot make the file append-only here\n", c.name);
      continue;
    }
    if (c.tear == Tear::kWriteCutShort) {
      struct rlimit limit = previousLimit;
      limit.rlim_cur = std::filesystem::file_size(logPath) + c.room;
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
      quenra_log("%s", c.message.c_str());
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &previousLimit), 0);
    } else {
      // A new inode at the path: the writer has never opened it.
      write(replacement, read(logPath) + c.message);
      ASSERT_EQ(::rename(replacement.c_str(), logPath.c_str()), 0);
    }
    if (c.pathChangedAndBack) {
      setPath(otherPath);
      quenra_log("elsewhere");
      setPath(logPath);
      ASSERT_NE(read(otherPath).find("] elsewhere\n"), std::string::npos) << "the path change was taken";
    }
    const std::string torn = read(logPath);
    const std::string piece = torn.substr(torn.rfind('\n') + 1);  // the file's last line, when not ended
    quenra_log("after");
    appendOnly.clear();
    const bool cuttable = c.tear == Tear::kWriteCutShort && !c.appendOnly;
    if (cuttable) EXPECT_TRUE(piece.empty()) << "cut back to its last whole line";
    if (c.appendOnly) EXPECT_FALSE(piece.empty()) << "an append-only file keeps the torn piece";
    // Each line the writer's own, but for a piece it could not cut back,
    // which stays on a line of its own: not glued to the next line.
    zanto_test_lines texts;
    for (const auto& line : lines(read(logPath))) {
      std::smatch m;
      texts.push_back(std::regex_match(line, m, kLine) ? m[4].str() : line);
    }
    zanto_test_lines expected{"before"};
    expected.insert(expected.end(), c.kept.begin(), c.kept.end());
    if (!piece.empty()) expected.push_back(piece);
    expected.push_back("after");
    EXPECT_EQ(texts, expected);
  }
  sigaction(SIGXFSZ, &previousAction, nullptr);
}

TEST_F(LogWriter, PathChangesTakeEffectOnTheNextCall) {
  quenra_log("one");
  const std::string other = dir + "/other.log";
  setPath(other);
  quenra_log("two");
  EXPECT_EQ(lines(read(logPath)).size(), 1u);
  EXPECT_EQ(lines(read(other)).size(), 1u);

  std::filesystem::remove(other);  // deleted behind the writer's back
  quenra_log("three");
  EXPECT_NE(read(other).find("] three"), std::string::npos);

  std::filesystem::rename(other, dir + "/moved.log");  // replaced by a new file
  write(other, "");
  quenra_log("four");
  EXPECT_NE(read(other).find("] four"), std::string::npos);
  EXPECT_EQ(read(dir + "/moved.log").find("] four"), std::string::npos);
}

TEST_F(LogWriter, EmptyPathReachesHiLogOnly) {
  setPath("");
  mirrored();
  quenra_log("only %s", "hilog");
  EXPECT_EQ(mirrored(), zanto_test_lines{"only hilog\n"});
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 0);
}

TEST_F(LogWriter, UnterminatedPathBufferIsReadAs511Bytes) {
  std::memset(quenraloginfo, 'a', sizeof quenraloginfo);  // no NUL anywhere
  quenra_log("x");                                        // a 511-byte name cannot be opened: HiLog only, no overread
  EXPECT_EQ(mirrored(), zanto_test_lines{"x\n"});
}

TEST_F(LogWriter, NullFormatLogsNothing) {
  quenra_log(nullptr);
  EXPECT_TRUE(mirrored().empty());
}

TEST_F(LogWriter, MorvexLogChunksBy1024Bytes) {
  struct Case {
    int64_t length;
    std::vector<size_t> chunkSizes;  // bytes of data in each quenra_log call
  };
  const std::string data = pattern(3000);
  const Case cases[] = {{0, {}}, {-5, {}}, {1, {1}}, {1024, {1024}}, {1025, {1024, 1}}, {3000, {1024, 1024, 952}}};
  for (const Case& c : cases) {
    mirrored();
    morvex_log("TAG", data.c_str(), c.length);
    auto got = mirrored();
    ASSERT_EQ(got.size(), c.chunkSizes.size()) << c.length;
    size_t offset = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      std::string expected = (i == 0 ? "TAG:" : "") + data.substr(offset, c.chunkSizes[i]) + "\n";
      EXPECT_EQ(got[i], expected) << "length " << c.length << " chunk " << i;
      offset += c.chunkSizes[i];
    }
  }
  morvex_log(nullptr, "abc", 3);
  EXPECT_EQ(mirrored(), zanto_test_lines{":abc\n"});
  morvex_log("TAG", nullptr, 10);
  EXPECT_TRUE(mirrored().empty());
  morvex_log("TAG", "a\0b", 3);
  EXPECT_EQ(mirrored(), zanto_test_lines{"TAG:a\n"}) << "a zero byte ends the chunk's text";
}

TEST_F(LogWriter, MorvexLogTakesHugeBuffers) {
  const std::string huge = pattern(5 * 1024 * 1024);
  morvex_log("big", huge.data(), static_cast<int64_t>(huge.size()));
  auto got = mirrored();
  ASSERT_EQ(got.size(), 5120u);
  EXPECT_EQ(got.front(), "big:" + huge.substr(0, 1024) + "\n");
  EXPECT_EQ(got.back(), huge.substr(huge.size() - 1024) + "\n");
  morvex_log("big", nullptr, INT64_MAX);  // no data: nothing to read, whatever the length says
  EXPECT_TRUE(mirrored().empty());
}

TEST_F(LogWriter, ForkedChildWritesItsOwnIds) {
  quenra_log("parent");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    quenra_log("child");
    _exit(0);
  }
  waitpid(child, nullptr, 0);
  auto got = lines(read(logPath));
  ASSERT_EQ(got.size(), 2u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(got[1], m, kLine));
  EXPECT_EQ(m[2], std::to_string(child));
  EXPECT_EQ(m[3], std::to_string(child)) << "the child's only thread has the process's id";
  EXPECT_EQ(m[4], "child");
}

TEST_F(LogWriter, ChildLogsWhileOtherThreadsLog) {
  auto log = [](int i) { quenra_log("busy %d", i); };
  auto printToHiLog = [](int i) {
    OH_LOG_Print(LOG_APP, LOG_INFO, 0x3200, "log_writer_test", "busy %{public}d", i);
    if (i % 1000 == 0) hilog_standin::takeCaptured();  // keeps the captured lines few
  };
  // An engine making its own time stamps: inside the C library's time-zone
  // code, under its lock, whenever a fork may come.
  auto stampOwnTime = [](int i) { stampOf(time(nullptr) + i, localtime_r); };
  ForkOutcome outcome = forkWhileBusy({log, log, printToHiLog, stampOwnTime}, [](int i) {
    quenra_log("child %d", i);
    return 0;
  });
  ASSERT_EQ(outcome.children.size(), static_cast<size_t>(kForkedChildren));
  EXPECT_EQ(outcome.stuck, 0) << "children hung in quenra_log";
  EXPECT_EQ(outcome.failed, 0);

  const std::string text = read(logPath);
  for (int i = 0; i < kForkedChildren; ++i) {
    const std::string pid = std::to_string(outcome.children[static_cast<size_t>(i)]);
    const std::regex line("\\[[^\\]]+\\]\\[" + pid + "\\]\\[" + pid + "\\] child " + std::to_string(i) + "\n");
    EXPECT_TRUE(std::regex_search(text, line)) << "child " << i << " (pid " << pid << ") left no line";
  }
}

TEST_F(LogWriter, ChildLogsWhileAnotherThreadHoldsTheTimeZoneLock) {
  // A thread inside tzset() at the fork leaves the C library's time-zone
  // lock held for good in the child. TZ naming a FIFO holds one there: its
  // tzset() reads the FIFO until the write end closes. The child logs at
  // once and again in a later second, which no stamp of the parent's
  // covers; both lines carry the local time of a zone off UTC by a
  // non-whole hour.
  constexpr const char* kZone = "NST+3:30";
  constexpr auto kHeldBound = std::chrono::seconds(5);  // generous: the holder needs milliseconds to start
  const std::string fifo = dir + "/zone";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  TimeZone zone(kZone);
  // On a thread of its own: the writer keeps each thread's last stamp for
  // its second, which may predate the zone.
  std::thread([] { quenra_log("parent"); }).join();
  setenv("TZ", fifo.c_str(), 1);
  std::thread holder([] { tzset(); });
  // Opening the write end succeeds once the holder has the FIFO open for
  // reading, inside tzset(); it then waits in its read with the lock held.
  int writeEnd = -1;
  const auto heldBy = std::chrono::steady_clock::now() + kHeldBound;
  while ((writeEnd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
         std::chrono::steady_clock::now() < heldBy) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  time_t forkedAt = 0;
  pid_t child = -1;
  bool stuck = false;
  if (writeEnd >= 0) {
    forkedAt = secondsNow();
    child = fork();
    if (child == 0) {
      quenra_log("child at once");
      while (secondsNow() == forkedAt) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      quenra_log("child a second later");
      _exit(0);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kForkedChildBound;
    while (child > 0 && waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        stuck = true;
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(writeEnd);  // the holder's read ends, and its tzset() with it
  }
  holder.join();
  TimeZone::set(kZone);
  const time_t reapedAt = secondsNow();
  if (writeEnd < 0) GTEST_SKIP() << "this C library does not read a FIFO named by TZ";
  ASSERT_GT(child, 0);
  EXPECT_FALSE(stuck) << "the child hung in quenra_log";

  const auto got = lines(read(logPath));
  const std::string pid = std::to_string(child);
  const std::string texts[] = {"child at once", "child a second later"};
  ASSERT_EQ(got.size(), 1 + std::size(texts)) << read(logPath);
  for (size_t i = 0; i < std::size(texts); ++i) {
    const std::string& line = got[i + 1];
    EXPECT_NE(line.find("][" + pid + "][" + pid + "] " + texts[i]), std::string::npos) << line;
    bool stampMatches = false;
    for (time_t t = forkedAt; t <= reapedAt; ++t) {
      const std::string stamp = "[" + stampOf(t, localtime_r) + "]";
      stampMatches |= line.compare(0, stamp.size(), stamp) == 0;
    }
    EXPECT_TRUE(stampMatches) << line << ": not the local time in " << kZone;
  }
}

TEST_F(LogWriter, FreshProcessWhoseFirstLineGoesThroughTheWriter) {
  // The order in which the writer and the platform log first come into use
  // must not matter; only a process of its own starts with neither.
  const std::string command = std::string("timeout -s KILL 30 ") + FORK_CHILD + " " + logPath;
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  ASSERT_EQ(WEXITSTATUS(status), 0) << "1: a child failed or hung; 137: the process hung";
  const std::string text = read(logPath);
  for (int i = 0; i < kForkedChildren; ++i) {
    EXPECT_NE(text.find("] child " + std::to_string(i) + "\n"), std::string::npos) << "child " << i << " left no line";
  }
}

TEST_F(LogWriter, ChildrenForkedWhileThreadsMakeTheirFirstCalls) {
  // The first call into the log library readies what later calls share;
  // a fork in the middle of that must leave the child nothing half made.
  // Each run is a fresh process: a first call happens once per process.
  constexpr int kRuns = 10;
  const std::string command = std::string("timeout -s KILL 60 ") + FORK_CHILD + " " + logPath + " first-use";
  for (int run = 0; run < kRuns; ++run) {
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "run " << run << ": status " << status;
    ASSERT_EQ(WEXITSTATUS(status), 0) << "run " << run << ": 1: a child failed or hung; 137: the process hung";
  }
}

}  // namespace
