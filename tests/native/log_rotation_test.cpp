// Rotation of the log file: exactly at its threshold to exactly its last
// 5 MiB, then a newline only where that tail ends inside a line, in place
// whatever the path names (file mode, owner and links kept; no file output
// where the path is no regular file), whole after a crash or a failed write
// at any point, and not tried again at once after a failure; writers on many
// threads across rotations. The writer's sources are built
// into this test, which reaches the rotation's test seam.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <ostream>
#include <thread>

#include "log_test_support.h"
#include "zanto/log/log_file.h"

namespace {

constexpr size_t kRotateAt = 10'485'760;
constexpr size_t kKeep = 5'242'880;
constexpr size_t kRetryGrowth = 1'048'576;  // a failed rotation is tried again once the file has grown this much
constexpr uid_t kUnprivileged = 65534;
// A call takes milliseconds; a call blocked on a path never returns at all.
constexpr auto kPromptly = std::chrono::seconds(5);
constexpr int kChildOk = 0;
constexpr int kChildLineMissing = 3;  // HiLog did not get the call's line
constexpr int kChildNoPrivilegeDrop = 4;
constexpr int kChildFolderWritable = 5;  // the locked folder let the writer create a file

const char* const kNewText = "the new line";

class LogRotation : public LogFixture {
 protected:
  void TearDown() override {
    zanto::log::rotationChunkHook = nullptr;
    LogFixture::TearDown();
  }

  // Runs `work` in a forked child that leaves with its result. Returns the
  // wait status, or -1 for a child still running after kPromptly (killed).
  static int runInChild(const std::function<int()>& work) {
    mirrored();  // the child starts with an empty capture
    pid_t child = fork();
    if (child == 0) _exit(work());
    const auto deadline = std::chrono::steady_clock::now() + kPromptly;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return status;
  }

  // In a child: logs the new line and checks that HiLog got it.
  static int logNewLine() {
    quenra_log("%s", kNewText);
    auto got = mirrored();
    return !got.empty() && got.back() == std::string(kNewText) + "\n" ? kChildOk : kChildLineMissing;
  }

  static std::string keptTail(const std::string& before) { return before.substr(before.size() - kKeep); }

  // Whether `text` is one whole log line carrying `line`.
  static bool isOneLine(const std::string& text, const std::string& line) {
    const std::string end = "] " + line + "\n";
    return text.size() > end.size() && text.front() == '[' &&
           text.compare(text.size() - end.size(), end.size(), end) == 0 &&
           std::count(text.begin(), text.end(), '\n') == 1;
  }

  // Whether `text`, appended to a file the writer opened ending inside a
  // line (a pattern), is the newline that ends that line, then one whole
  // log line carrying `line`.
  static bool isNewlineThenOneLine(const std::string& text, const std::string& line) {
    return !text.empty() && text.front() == '\n' && isOneLine(text.substr(1), line);
  }

  // A rotation stopped part-way leaves `before` with a prefix of its kept
  // tail (its last 5 MiB) copied over its start, or, once cut, the tail
  // alone: either way the whole tail is there. Returns how many bytes of
  // the tail were copied over the start (all of it when cut), or npos when
  // `now` is neither.
  static size_t tailCopiedOverStart(const std::string& now, const std::string& before) {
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

  // Steps a whole rotation passes the chunk hook: learnt from one rotation.
  size_t rotationSteps() {
    static size_t steps;
    steps = 0;
    zanto::log::rotationChunkHook = [](size_t) {
      ++steps;
      return true;
    };
    const std::string path = dir + "/steps.log";
    write(path, pattern(kRotateAt));
    setPath(path);
    quenra_log("count");
    zanto::log::rotationChunkHook = nullptr;
    setPath(logPath);
    return steps;
  }
};

TEST_F(LogRotation, RotatesExactlyAtTheThreshold) {
  write(logPath, pattern(kRotateAt - 1));
  quenra_log("grows");
  std::string grown = read(logPath);
  EXPECT_EQ(grown.compare(0, kRotateAt - 1, pattern(kRotateAt - 1)), 0) << "one byte short: untouched";
  EXPECT_GT(grown.size(), kRotateAt - 1);

  // Rewritten behind the writer's open descriptor, ending inside a line.
  write(logPath, pattern(kRotateAt));
  quenra_log("after rotation");
  std::string rotated = read(logPath);
  ASSERT_GT(rotated.size(), kKeep);
  EXPECT_EQ(rotated.compare(0, kKeep, pattern(kKeep, kRotateAt - kKeep)), 0) << "exactly the last 5 MiB";
  ASSERT_EQ(rotated[kKeep], '\n') << "the kept tail's last line ended";
  auto tail = lines(rotated.substr(kKeep + 1));
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_TRUE(std::regex_match(tail[0], kLine));
  EXPECT_NE(tail[0].find("] after rotation"), std::string::npos);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "no temporary file left";
}

// The rotation keeps the old file's last 5 MiB to the byte; the newline
// that keeps the new line off a line the file ends inside comes after it,
// and only where that tail ends inside a line. The file's end may have
// changed since the writer last saw it: another writer grew it inside a
// line, or ended the line the writer found open. The next call adds no
// second newline.
TEST_F(LogRotation, NewlineAfterTheKeptTailOnlyWhereItEndsInsideALine) {
  struct Case {
    const char* name;
    std::function<void()> fillToThreshold;  // leaves the log at the threshold, or past it
    bool tailEndsInsideLine;
  };
  auto appendByAnotherWriter = [this](const std::string& bytes) {
    std::ofstream(logPath, std::ios::app | std::ios::binary) << bytes;
  };
  struct sigaction ignore {};
  struct sigaction previousAction {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previousAction), 0);
  const Case cases[] = {
      {"opened inside a line", [this] { write(logPath, pattern(kRotateAt)); }, true},
      {"opened at a line start", [this] { write(logPath, pattern(kRotateAt - 1) + "\n"); }, false},
      {"grown inside a line by another writer after the writer's own line",
       [&] {
         quenra_log("the writer's own line");
         appendByAnotherWriter(pattern(kRotateAt - std::filesystem::file_size(logPath)));
       },
       true},
      {"opened inside a line, that line ended by another writer before the rotation",
       [&] {
         write(logPath, "[torn");
         // No room for the newline: the writer leaves it for its next call.
         struct rlimit previousLimit {};
         ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
         struct rlimit limit = previousLimit;
         limit.rlim_cur = 5;
         ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
         quenra_log("no room for this line");
         ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &previousLimit), 0);
         ASSERT_EQ(read(logPath), "[torn");
         appendByAnotherWriter(" ended by another writer\n" + std::string(kRotateAt, '.') + "\n");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(logPath);  // a new file each time: the writer opens it anew
    c.fillToThreshold();
    const std::string before = read(logPath);
    ASSERT_GE(before.size(), kRotateAt);
    ASSERT_EQ(before.back() != '\n', c.tailEndsInsideLine);
    quenra_log("%s", kNewText);
    const std::string rotated = read(logPath);
    ASSERT_GT(rotated.size(), kKeep) << "rotated";
    EXPECT_TRUE(rotated.compare(0, kKeep, keptTail(before)) == 0) << "exactly the old file's last 5 MiB first";
    const std::string added = rotated.substr(kKeep);
    if (c.tailEndsInsideLine) {
      EXPECT_TRUE(isNewlineThenOneLine(added, kNewText)) << "one newline, then the line; got: " << added;
    } else {
      EXPECT_TRUE(isOneLine(added, kNewText)) << "the line, no empty line before it; got: " << added;
    }
    quenra_log("the next line");
    const std::string next = read(logPath);
    EXPECT_TRUE(next.compare(0, rotated.size(), rotated) == 0);
    EXPECT_TRUE(isOneLine(next.substr(rotated.size()), "the next line")) << "no second newline";
  }
  sigaction(SIGXFSZ, &previousAction, nullptr);
}

TEST_F(LogRotation, RotationKeepsTheFileMode) {
  write(logPath, pattern(10'485'760));
  chmod(logPath.c_str(), 0640);
  quenra_log("x");
  struct stat info {};
  ASSERT_EQ(stat(logPath.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(LogRotation, RotationStoppedByAFileSizeLimitKeepsTheWholeTail) {
  // A file-size limit below the kept tail makes the copy fail part-way, as
  // a failing disk would. Run in a child so the limit stays there.
  constexpr rlim_t kLimit = 1'000'000;
  const std::string original = pattern(10'485'760);
  write(logPath, original);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {
      kLimit, kLimit
    };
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

TEST_F(LogRotation, FullFilesystemStillRotates) {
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

// What a path kind gives its case.
struct Prepared {
  std::string logPath;                    // set as the writer's path
  std::string filePath;                   // the file that holds the log; empty: no file output
  std::function<void()> check = [] {};    // extra expectations after the call
  std::function<void()> cleanup = [] {};  // undoes what TearDown cannot
  bool dropPrivileges = false;
  bool folderLocked = false;  // the writer must be unable to create files beside the log
  std::string skip;           // why this kind cannot be set up here
};

Prepared paths(std::string logPath, std::string filePath) {
  Prepared p;
  p.logPath = std::move(logPath);
  p.filePath = std::move(filePath);
  return p;
}

// A kind of thing the log path may name, and how to make one holding
// `original` (a file at the threshold) in `caseDir`, a folder of the
// scratch folder `dir`; `root`: the test runs as root.
struct PathKind {
  const char* name;
  std::function<Prepared(const std::string& dir, const std::string& caseDir, const std::string& original, bool root)>
      prepare;
};

// A failure names the kind.
void PrintTo(const PathKind& kind, std::ostream* out) { *out << kind.name; }

// Every path kind rotates in place, or gets no file output: one case each.
class LogRotationByPathKind : public LogRotation, public ::testing::WithParamInterface<PathKind> {
 public:
  static std::vector<PathKind> kinds();

  // The case's name: the kind's words run together, each capitalised.
  static std::string caseName(const ::testing::TestParamInfo<PathKind>& info) {
    std::string name;
    bool wordStart = true;
    for (const char* c = info.param.name; *c != '\0'; ++c) {
      const unsigned char ch = static_cast<unsigned char>(*c);
      if (!std::isalnum(ch)) {
        wordStart = true;
        continue;
      }
      name += wordStart ? static_cast<char>(std::toupper(ch)) : static_cast<char>(ch);
      wordStart = false;
    }
    return name;
  }

 protected:
  void TearDown() override {
    prepared_.cleanup();
    chmod(dir.c_str(), 0700);
    LogRotation::TearDown();
  }

  Prepared prepared_;
};

std::vector<PathKind> LogRotationByPathKind::kinds() {
  return {
      {"regular file",
       [](const std::string&, const std::string& d, const std::string& original, bool root) {
         Prepared p = paths(d + "/engine.log", d + "/engine.log");
         write(p.filePath, original);
         chmod(p.filePath.c_str(), 0640);
         if (root && chown(p.filePath.c_str(), kUnprivileged, kUnprivileged) != 0) p.skip = "chown refused";
         return p;
       }},
      {"symlink",
       [](const std::string&, const std::string& d, const std::string& original, bool) {
         Prepared p = paths(d + "/engine.log", d + "/target.log");
         write(p.filePath, original);
         symlink("target.log", p.logPath.c_str());
         p.check = [link = p.logPath] {
           struct stat info {};
           ASSERT_EQ(lstat(link.c_str(), &info), 0);
           EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link is still a link";
           char target[64] = {};
           EXPECT_EQ(readlink(link.c_str(), target, sizeof target - 1), 10);
           EXPECT_STREQ(target, "target.log");
         };
         return p;
       }},
      {"hard link",
       [](const std::string&, const std::string& d, const std::string& original, bool) {
         Prepared p = paths(d + "/engine.log", d + "/other-name.log");
         write(p.logPath, original);
         link(p.logPath.c_str(), p.filePath.c_str());
         p.check = [a = p.logPath, b = p.filePath] {
           struct stat infoA {
           }, infoB{};
           ASSERT_EQ(stat(a.c_str(), &infoA), 0);
           ASSERT_EQ(stat(b.c_str(), &infoB), 0);
           EXPECT_EQ(infoA.st_ino, infoB.st_ino) << "both names still share one file";
           EXPECT_EQ(infoA.st_nlink, 2u);
         };
         return p;
       }},
      {"250-byte file name",
       [](const std::string&, const std::string& d, const std::string& original, bool) {
         const std::string name = std::string(246, 'n') + ".log";
         Prepared p = paths(d + "/" + name, d + "/" + name);
         write(p.filePath, original);
         return p;
       }},
      {"folder the writer may not create files in",
       [](const std::string& top, const std::string& d, const std::string& original, bool root) {
         const std::string folder = d + "/locked";
         std::filesystem::create_directory(folder);
         Prepared p = paths(folder + "/engine.log", folder + "/engine.log");
         p.folderLocked = true;
         write(p.filePath, original);
         if (root) {
           // Root ignores folder permissions: the writer runs as another
           // user, owning the log but not its folder.
           p.dropPrivileges = true;
           if (chown(p.filePath.c_str(), kUnprivileged, kUnprivileged) != 0) p.skip = "chown refused";
           chmod(top.c_str(), 0711);
           chmod(d.c_str(), 0711);
           chmod(folder.c_str(), 0755);
         } else {
           chmod(folder.c_str(), 0555);
           p.cleanup = [folder] { chmod(folder.c_str(), 0755); };
         }
         return p;
       }},
      {"12 MiB tmpfs",
       [](const std::string&, const std::string& d, const std::string& original, bool) {
         const std::string mountPoint = d + "/small";
         std::filesystem::create_directory(mountPoint);
         Prepared p = paths(mountPoint + "/engine.log", mountPoint + "/engine.log");
         if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=12m") != 0) {
           p.skip = "cannot mount a tmpfs here";
           return p;
         }
         write(p.filePath, original);
         p.cleanup = [mountPoint] { umount2(mountPoint.c_str(), MNT_DETACH); };
         return p;
       }},
      {"FIFO without a reader",
       [](const std::string&, const std::string& d, const std::string&, bool) {
         Prepared p = paths(d + "/engine.log", "");
         mkfifo(p.logPath.c_str(), 0666);
         return p;
       }},
      {"FIFO with a reader",
       [](const std::string&, const std::string& d, const std::string&, bool) {
         Prepared p = paths(d + "/engine.log", "");
         mkfifo(p.logPath.c_str(), 0666);
         int reader = open(p.logPath.c_str(), O_RDONLY | O_NONBLOCK);
         p.check = [reader] {
           char byte;
           EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing was written into the FIFO";
         };
         p.cleanup = [reader] { close(reader); };
         return p;
       }},
      {"directory",
       [](const std::string&, const std::string& d, const std::string&, bool) {
         Prepared p = paths(d + "/engine.log", "");
         std::filesystem::create_directory(p.logPath);
         p.check = [path = p.logPath] { EXPECT_TRUE(std::filesystem::is_empty(path)); };
         return p;
       }},
      {"missing folder",
       [](const std::string&, const std::string& d, const std::string&, bool) {
         Prepared p = paths(d + "/missing/engine.log", "");
         p.check = [d] { EXPECT_FALSE(std::filesystem::exists(d + "/missing")); };
         return p;
       }},
  };
}

TEST_P(LogRotationByPathKind, RotatesInPlaceOrGetsNoFileOutput) {
  const std::string original = pattern(kRotateAt);
  const std::string caseDir = dir + "/case";
  std::filesystem::create_directory(caseDir);
  prepared_ = GetParam().prepare(dir, caseDir, original, geteuid() == 0);
  const Prepared& p = prepared_;
  if (!p.skip.empty()) GTEST_SKIP() << p.skip;
  struct stat before {};
  if (!p.filePath.empty()) ASSERT_EQ(stat(p.filePath.c_str(), &before), 0);
  setPath(p.logPath);
  const int status = runInChild([&p] {
    if (p.dropPrivileges && (setgroups(0, nullptr) != 0 || setgid(kUnprivileged) != 0 || setuid(kUnprivileged) != 0)) {
      return kChildNoPrivilegeDrop;
    }
    if (p.folderLocked) {
      const std::string probe = p.filePath + ".probe";
      const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (fd >= 0) return kChildFolderWritable;
    }
    return logNewLine();
  });
  EXPECT_NE(status, -1) << "the call did not return";
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == kChildOk) << "status " << status;
  if (!p.filePath.empty()) {
    const std::string now = read(p.filePath);
    ASSERT_GT(now.size(), kKeep) << "rotated";
    EXPECT_TRUE(now.compare(0, kKeep, keptTail(original)) == 0) << "exactly the last 5 MiB first";
    EXPECT_TRUE(isNewlineThenOneLine(now.substr(kKeep), kNewText)) << "then the new line, at a line start";
    struct stat after {};
    ASSERT_EQ(stat(p.filePath.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same file";
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
  p.check();
}

INSTANTIATE_TEST_SUITE_P(EveryPathKind, LogRotationByPathKind, ::testing::ValuesIn(LogRotationByPathKind::kinds()),
                         LogRotationByPathKind::caseName);

TEST_F(LogRotation, KilledMidwayLeavesTheWholeTail) {
  const size_t steps = rotationSteps();
  ASSERT_GE(steps, 4u) << "a rotation is made of several steps";
  const std::string original = pattern(kRotateAt);
  const size_t killPoints[] = {0, 1, steps / 2, steps - 2, steps - 1};
  size_t lastCopied = 0;
  for (size_t killAt : killPoints) {
    SCOPED_TRACE("killed before step " + std::to_string(killAt));
    write(logPath, original);
    static size_t stepToDie;
    stepToDie = killAt;
    const int status = runInChild([] {
      zanto::log::rotationChunkHook = [](size_t step) {
        if (step == stepToDie) raise(SIGKILL);
        return true;
      };
      quenra_log("never written");
      return kChildOk;
    });
    ASSERT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    const size_t copied = tailCopiedOverStart(read(logPath), original);
    ASSERT_NE(copied, std::string::npos) << "the whole kept tail is in the file";
    EXPECT_GE(copied, lastCopied) << "a later kill has copied no less";
    EXPECT_EQ(copied > 0, killAt > 0);
    lastCopied = copied;
  }
}

TEST_F(LogRotation, FailedWriteMidwayLeavesTheWholeTailAndAppends) {
  const size_t steps = rotationSteps();
  ASSERT_GE(steps, 4u);
  const std::string original = pattern(kRotateAt);
  const size_t failPoints[] = {0, 1, steps / 2, steps - 1};
  for (size_t failAt : failPoints) {
    SCOPED_TRACE("write failing at step " + std::to_string(failAt));
    std::filesystem::remove(logPath);  // a new file: no wait from an earlier failure
    write(logPath, original);
    static size_t stepToFail;
    stepToFail = failAt;
    zanto::log::rotationChunkHook = [](size_t step) { return step != stepToFail; };
    mirrored();
    quenra_log("%s", kNewText);
    zanto::log::rotationChunkHook = nullptr;
    const std::string now = read(logPath);
    const size_t lineStart = now.size() > original.size() ? original.size() : kKeep;  // uncut, or cut
    ASSERT_TRUE(isNewlineThenOneLine(now.substr(lineStart), kNewText)) << "appending goes on, at a line start";
    EXPECT_NE(tailCopiedOverStart(now.substr(0, lineStart), original), std::string::npos)
        << "the whole kept tail is in the file";
    auto said = mirrored();
    ASSERT_EQ(said.size(), 2u) << "the failure is said once, then the line";
    EXPECT_EQ(said[1], std::string(kNewText) + "\n");
  }
}

TEST_F(LogRotation, AfterAFailureTheNextTryWaitsForAnotherMiB) {
  constexpr int kCallsAfterFailure = 200;
  static int copies;
  copies = 0;
  // Every copy fails at its first chunk, as on a disk that refuses writes.
  zanto::log::rotationChunkHook = [](size_t chunk) {
    if (chunk == 0) ++copies;
    return false;
  };
  write(logPath, pattern(kRotateAt));
  mirrored();
  for (int i = 0; i <= kCallsAfterFailure; ++i) quenra_log("line %d", i);
  EXPECT_EQ(copies, 1) << "one try, then none until the file has grown";
  auto said = mirrored();
  EXPECT_EQ(said.size(), kCallsAfterFailure + 2u) << "every line, and the failure said once";

  // Just short of another MiB: still waiting. Past it: a new try.
  const size_t grown = std::filesystem::file_size(logPath) - kRotateAt;
  ASSERT_LT(grown, kRetryGrowth);
  const std::string filler = std::string(kRetryGrowth - grown - 1 - 40, '.') + "\n";
  std::ofstream(logPath, std::ios::app | std::ios::binary) << filler;
  quenra_log("short of the mark");  // the size is checked before the line goes in
  EXPECT_EQ(copies, 1);
  std::ofstream(logPath, std::ios::app | std::ios::binary) << std::string(100, '.');
  quenra_log("past the mark");
  EXPECT_EQ(copies, 2) << "tried again";

  // Once writes succeed again, the next try rotates.
  zanto::log::rotationChunkHook = nullptr;
  std::ofstream(logPath, std::ios::app | std::ios::binary) << std::string(kRetryGrowth, '.');
  const std::string before = read(logPath);
  quenra_log("%s", kNewText);
  const std::string now = read(logPath);
  EXPECT_TRUE(now.compare(0, kKeep, keptTail(before)) == 0);
  EXPECT_TRUE(isNewlineThenOneLine(now.substr(kKeep), kNewText)) << "the dots end inside a line";
}

TEST_F(LogRotation, ConcurrentWritersAcrossRotationsNeverTearALine) {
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
