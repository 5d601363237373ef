// quenra_log and morvex_log: line form, splitting, cutting, rotation, paths.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <climits>
#include <csignal>
#include <ctime>
#include <regex>
#include <thread>

#include "log_test_support.h"

namespace {

using zanto_test_lines = std::vector<std::string>;

const std::regex kLine(R"(\[(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123]\d \d\d:\d\d:\d\d\]\[(\d+)\]\[(\d+)\] (.*))");

std::string prefixOf(const std::string& line) { return line.substr(0, line.find("] ", line.rfind("][")) + 2); }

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

TEST_F(LogDirTest, LineFormHasLocalTimePidAndKernelThreadId) {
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
      const time_t before = time(nullptr);
      quenra_log("tunnel %s status %d", "wg0", 3);
      const time_t after = time(nullptr);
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

TEST_F(LogDirTest, ForkedChildWritesItsOwnIds) {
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

TEST_F(LogDirTest, SplitsAtEveryNewlineWithOneTimeStamp) {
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

TEST_F(LogDirTest, CutsMessagesAt8191Bytes) {
  std::string big = pattern(10000);
  quenra_log("%s", big.c_str());
  auto got = lines(read(logPath));
  ASSERT_EQ(got.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(got[0], m, kLine));
  EXPECT_EQ(m[4], big.substr(0, 8191));
}

TEST_F(LogDirTest, RotatesExactlyAtTheThreshold) {
  constexpr size_t kThreshold = 10'485'760;
  constexpr size_t kKeep = 5'242'880;

  write(logPath, pattern(kThreshold - 1));
  quenra_log("grows");
  std::string grown = read(logPath);
  EXPECT_EQ(grown.compare(0, kThreshold - 1, pattern(kThreshold - 1)), 0) << "one byte short: untouched";
  EXPECT_GT(grown.size(), kThreshold - 1);

  write(logPath, pattern(kThreshold));
  quenra_log("after rotation");
  std::string rotated = read(logPath);
  ASSERT_GT(rotated.size(), kKeep);
  EXPECT_EQ(rotated.compare(0, kKeep, pattern(kKeep, kThreshold - kKeep)), 0) << "exactly the last 5 MiB";
  auto tail = lines(rotated.substr(kKeep));
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_TRUE(std::regex_match(tail[0], kLine));
  EXPECT_NE(tail[0].find("] after rotation"), std::string::npos);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "no temporary file left";
}

TEST_F(LogDirTest, RotationKeepsTheFileMode) {
  write(logPath, pattern(10'485'760));
  chmod(logPath.c_str(), 0640);
  quenra_log("x");
  struct stat info {};
  ASSERT_EQ(stat(logPath.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(LogDirTest, RotationStoppedByAFileSizeLimitKeepsTheWholeTail) {
  // A file-size limit below the kept tail makes the copy fail part-way, as
  // a failing disk would. Run in a child so the limit stays there.
  constexpr rlim_t kLimit = 1'000'000;
  const std::string original = pattern(10'485'760);
  write(logPath, original);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {kLimit, kLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
    quenra_log("no room");
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  const size_t copied = tailCopiedOverStart(read(logPath), original);
  ASSERT_NE(copied, std::string::npos) << "the whole kept tail is in the file";
  EXPECT_GT(copied, 0u) << "the copy was under way when the limit stopped it";
  EXPECT_LE(copied, kLimit);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "no temporary file left";
}

TEST_F(LogDirTest, FullFilesystemStillRotates) {
  // Not one free byte beside a 10 MiB log: rotating in place needs none.
  const std::string mountPoint = dir + "/small";
  std::filesystem::create_directory(mountPoint);
  if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=12m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string smallLog = mountPoint + "/engine.log";
  const std::string original = pattern(10'485'760);
  write(smallLog, original);
  {
    std::ofstream filler(mountPoint + "/filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size())) {
    }
  }
  struct statvfs space {};
  ASSERT_EQ(statvfs(mountPoint.c_str(), &space), 0);
  EXPECT_EQ(space.f_bavail, 0u) << "the filesystem is full";
  setPath(smallLog);
  quenra_log("rotated without room");
  std::string now = read(smallLog);
  ASSERT_GT(now.size(), 5'242'880u);
  EXPECT_EQ(now.compare(0, 5'242'880, original, original.size() - 5'242'880), 0) << "exactly the last 5 MiB";
  EXPECT_NE(now.find("] rotated without room\n", 5'242'880), std::string::npos) << "then the line";
  umount2(mountPoint.c_str(), MNT_DETACH);
}

TEST_F(LogDirTest, AWriteCutShortLeavesTheNextLineAtALineStart) {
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

TEST_F(LogDirTest, PathChangesTakeEffectOnTheNextCall) {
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

TEST_F(LogDirTest, EmptyPathReachesHiLogOnly) {
  setPath("");
  mirrored();
  quenra_log("only %s", "hilog");
  EXPECT_EQ(mirrored(), zanto_test_lines{"only hilog\n"});
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 0);
}

TEST_F(LogDirTest, UnterminatedPathBufferIsReadAs511Bytes) {
  std::memset(quenraloginfo, 'a', sizeof quenraloginfo);  // no NUL anywhere
  quenra_log("x");  // a 511-byte name cannot be opened: HiLog only, no overread
  EXPECT_EQ(mirrored(), zanto_test_lines{"x\n"});
}

TEST_F(LogDirTest, NullFormatLogsNothing) {
  quenra_log(nullptr);
  EXPECT_TRUE(mirrored().empty());
}

TEST_F(LogDirTest, MorvexLogChunksBy1024Bytes) {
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

TEST_F(LogDirTest, MorvexLogTakesHugeBuffers) {
  const std::string huge = pattern(5 * 1024 * 1024);
  morvex_log("big", huge.data(), static_cast<int64_t>(huge.size()));
  auto got = mirrored();
  ASSERT_EQ(got.size(), 5120u);
  EXPECT_EQ(got.front(), "big:" + huge.substr(0, 1024) + "\n");
  EXPECT_EQ(got.back(), huge.substr(huge.size() - 1024) + "\n");
  morvex_log("big", nullptr, INT64_MAX);  // no data: nothing to read, whatever the length says
  EXPECT_TRUE(mirrored().empty());
}

TEST_F(LogDirTest, ConcurrentWritersAcrossRotationsNeverTearALine) {
  constexpr int kThreads = 4;
  constexpr int kLinesPerThread = 30000;  // about 16 MiB in all: several rotations
  const std::string filler(100, 'x');
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kLinesPerThread; ++i) quenra_log("w%d %06d %s", t, i, filler.c_str());
    });
  }
  for (auto& writer : writers) writer.join();
  std::string text = read(logPath);
  EXPECT_LT(text.size(), 10'485'760u + 200);
  auto got = lines(text);
  ASSERT_GT(got.size(), 1000u);
  const std::regex body(R"(w[0-3] \d{6} x{100})");
  // The kept tail may begin inside a line; every line after it is whole.
  for (size_t i = 1; i < got.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(got[i], m, kLine)) << "line " << i << ": " << got[i];
    ASSERT_TRUE(std::regex_match(m[4].str(), body)) << got[i];
  }
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
