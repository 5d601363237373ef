// `make bench`, log writer part: quenra_log against what a user would pick
// instead (spdlog's rotating file sink plus a HiLog mirror sink, flushed per
// line), against the same with the one path check per line that quenra_log
// must make, and one rotation against a plain 5 MiB copy, measured in one
// run. Prints each figure as a `figure` line (unit, what it is compared
// with, target; the format bench/figures.js reads) and a `bench NAME VALUE`
// line. ZANTO_BENCH_SMOKE=1 runs it with short settings (every figure
// printed, none meaningful): a check that it still builds and runs.
#include <fcntl.h>
#include <hilog/capture.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hilog_mirror_sink.h"
#include "path_checked_sink.h"
#include "zanto/log/quenra_log.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kNoTarget = "—";

// What a figure is, printed once beside its value for bench/run.js's table.
struct Figure {
  const char* name;
  const char* unit;
  const char* comparedWith;
  const char* target = kNoTarget;  // "≥ N", "≤ N" or kNoTarget
};

void report(const Figure& figure, double value, int decimals) {
  std::printf("figure %s\t%s\t%s\t%s\n", figure.name, figure.unit, figure.comparedWith, figure.target);
  std::printf("bench %s %.*f\n", figure.name, decimals, value);
}

// quenra_log rotates a file of this size to its last kKeptBytes; spdlog's
// rotating file sink rotates at the same size.
constexpr size_t kRotateAtBytes = 10'485'760;
constexpr size_t kKeptBytes = 5'242'880;
constexpr size_t kBaselineKeptFiles = 1;

// How much each part measures: the full settings for `make bench`, short
// ones for a smoke run (kSmokeVariable set to "1").
struct Settings {
  int lines;             // per throughput run of one side
  int throughputRounds;  // runs of each side
  int rotationRounds;    // rotations, and copies, of each variant
};
constexpr Settings kFullSettings{300'000, 5, 5};
constexpr Settings kSmokeSettings{2'000, 1, 1};
constexpr const char* kSmokeVariable = "ZANTO_BENCH_SMOKE";

const Settings& chosenSettings() {
  const char* smoke = std::getenv(kSmokeVariable);
  if (smoke == nullptr || std::strcmp(smoke, "1") != 0) return kFullSettings;
  std::fprintf(stderr, "log_bench: short settings (%s=1): the figures only show that it runs\n", kSmokeVariable);
  return kSmokeSettings;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void setLogPath(const std::string& path) {
  std::memset(quenraloginfo, 0, sizeof quenraloginfo);
  std::memcpy(quenraloginfo, path.data(), std::min(path.size(), sizeof quenraloginfo - 1));
}

// Grows the file at `path` (made when missing) to `size` bytes, appending
// through a small buffer (keeps RSS low); never truncates it. `writtenBack`:
// flushed to disk before returning, as a log that took a while to grow is.
void growFile(const std::string& path, size_t size, bool writtenBack = false) {
  std::vector<char> chunk(64 * 1024, 'x');
  for (size_t i = 63; i < chunk.size(); i += 64) chunk[i] = '\n';
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) std::abort();  // in the bench's own folder: the machine is broken
  for (size_t done = static_cast<size_t>(info.st_size); done < size;) {
    size_t n = std::min(chunk.size(), size - done);
    done += static_cast<size_t>(::write(fd, chunk.data(), n));
  }
  if (writtenBack) ::fdatasync(fd);
  ::close(fd);
}

// A new file of `size` bytes. Whatever `path` named is removed first, not
// truncated: ext4 takes truncating a file that holds data and writing it
// anew for a replace (auto_da_alloc) and starts writing the new data back
// at close(). A rotation just after would wait in its ftruncate for that
// I/O, timing this set-up instead of itself.
void makeFile(const std::string& path, size_t size, bool writtenBack = false) {
  std::filesystem::remove(path);
  growFile(path, size, writtenBack);
}

double quenraLinesPerSecond(const std::string& dir, int lines, const std::string& message) {
  std::filesystem::remove(dir + "/quenra.log");
  setLogPath(dir + "/quenra.log");
  auto start = Clock::now();
  for (int i = 0; i < lines; ++i) quenra_log("%s", message.c_str());
  return lines / secondsSince(start);
}

// Whether the baseline checks its path on every line, as quenra_log must.
enum class PathCheck { kNone, kEveryLine };

// The baseline: every line to a rotating file and mirrored to HiLog, each
// line handed to the kernel (one write) before the call returns, as
// quenra_log does; checked, the path is also looked up on every line.
std::shared_ptr<spdlog::logger> makeBaselineLogger(const std::string& path, PathCheck check) {
  std::shared_ptr<spdlog::sinks::sink> file;
  if (check == PathCheck::kEveryLine) {
    file = std::make_shared<PathCheckedRotatingSink>(path, kRotateAtBytes, kBaselineKeptFiles);
  } else {
    file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, kRotateAtBytes, kBaselineKeptFiles);
  }
  auto hilog = std::make_shared<HiLogMirrorSink>();
  auto logger = std::make_shared<spdlog::logger>("bench", spdlog::sinks_init_list{file, hilog});
  logger->set_pattern("[%b %d %T][%P][%t] %v");
  logger->flush_on(spdlog::level::trace);
  return logger;
}

double spdlogLinesPerSecond(const std::string& dir, int lines, const std::string& message, PathCheck check) {
  std::filesystem::remove(dir + "/spdlog.log");
  std::filesystem::remove(dir + "/spdlog.1.log");
  auto logger = makeBaselineLogger(dir + "/spdlog.log", check);
  auto start = Clock::now();
  for (int i = 0; i < lines; ++i) logger->info("{}", message);
  return lines / secondsSince(start);
}

double uncheckedSpdlogLinesPerSecond(const std::string& dir, int lines, const std::string& message) {
  return spdlogLinesPerSecond(dir, lines, message, PathCheck::kNone);
}

double checkedSpdlogLinesPerSecond(const std::string& dir, int lines, const std::string& message) {
  return spdlogLinesPerSecond(dir, lines, message, PathCheck::kEveryLine);
}

// Every side must reach HiLog alike: one line through each, kept by the
// stand-in's capture, must come out the same (level, domain, tag, text).
// Capture is off again afterwards, for the timed runs.
bool sameHiLogLines(const std::string& dir, const std::string& message) {
  setLogPath(dir + "/check.log");
  hilog_standin::startCapture();
  quenra_log("%s", message.c_str());
  const std::vector<hilog_standin::Line> ours = hilog_standin::takeCaptured();
  bool same = true;
  for (PathCheck check : {PathCheck::kNone, PathCheck::kEveryLine}) {
    const char* name = check == PathCheck::kNone ? "spdlog" : "spdlog-checked";
    auto logger = makeBaselineLogger(dir + "/check-" + name + ".log", check);
    logger->info("{}", message);
    const std::vector<hilog_standin::Line> theirs = hilog_standin::takeCaptured();
    if (ours.size() == 1 && theirs.size() == 1 && ours[0].level == theirs[0].level &&
        ours[0].domain == theirs[0].domain && ours[0].tag == theirs[0].tag && ours[0].text == theirs[0].text) {
      continue;
    }
    std::fprintf(stderr,
                 "log_bench: the %s baseline does not mirror to HiLog as quenra_log does (%zu line(s) vs %zu)\n", name,
                 theirs.size(), ours.size());
    same = false;
  }
  hilog_standin::stopCapture();
  return same;
}

// A new file, opened by the writer and grown while open, as a log is: the
// timed line neither opens it nor lets go of (and so frees) the last one.
double secondsOfOneRotation(const std::string& dir, bool writtenBack = false) {
  const std::string path = dir + "/rotate.log";
  std::filesystem::remove(path);
  setLogPath(path);
  quenra_log("opened");
  growFile(path, kRotateAtBytes, writtenBack);
  auto start = Clock::now();
  quenra_log("r");
  return secondsSince(start);
}

double secondsOfPlainCopy(const std::string& dir, bool writtenBack = false) {
  const std::string from = dir + "/copy-from.log";
  const std::string to = dir + "/copy-to.log";
  makeFile(from, kKeptBytes, writtenBack);
  if (writtenBack) {
    makeFile(to, kKeptBytes, true);  // what the copy replaces, flushed too
  } else {
    std::filesystem::remove(to);  // a new file: truncating the last one would start its write-back at close()
  }
  auto start = Clock::now();
  int in = ::open(from.c_str(), O_RDONLY);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char> buffer(64 * 1024);
  for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;) {
    if (::write(out, buffer.data(), static_cast<size_t>(n)) != n) break;
  }
  ::close(in);
  ::close(out);
  return secondsSince(start);
}

// Peak RSS growth (KiB) of one rotation, measured in a fresh child.
long rotationExtraKiB(const std::string& dir) {
  const std::string path = dir + "/peak.log";
  makeFile(path, kRotateAtBytes);
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    setLogPath(path);
    quenra_log("warm");  // first-call setup (stream, locale) is not the rotation's
    growFile(path, kRotateAtBytes);
    struct rusage before {
    }, after{};
    getrusage(RUSAGE_SELF, &before);
    quenra_log("rotate");
    getrusage(RUSAGE_SELF, &after);
    long extra = after.ru_maxrss - before.ru_maxrss;
    ssize_t ignored = ::write(pipeFds[1], &extra, sizeof extra);
    (void)ignored;
    _exit(0);
  }
  long extra = -1;
  ssize_t got = ::read(pipeFds[0], &extra, sizeof extra);
  waitpid(child, nullptr, 0);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  return got == sizeof extra ? extra : -1;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  const Settings& settings = chosenSettings();
  // The HiLog stand-in neither echoes nor keeps lines while timing, for
  // every side alike: they pay its lock only (it formats nothing then).
  hilog_standin::setStderrEcho(false);
  hilog_standin::stopCapture();
  char pattern[] = "/tmp/zanto-log-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  const std::string message(100, 'm');
  if (!sameHiLogLines(dir, message)) {
    std::filesystem::remove_all(dir);
    return 1;
  }

  // Each round another side goes first, so none always meets a warmer cache.
  using Side = double (*)(const std::string& dir, int lines, const std::string& message);
  constexpr Side kSides[] = {quenraLinesPerSecond, uncheckedSpdlogLinesPerSecond, checkedSpdlogLinesPerSecond};
  constexpr size_t kSideCount = std::size(kSides);
  std::vector<double> linesPerSecond[kSideCount];
  for (int round = 0; round < settings.throughputRounds; ++round) {
    for (size_t turn = 0; turn < kSideCount; ++turn) {
      const size_t side = (static_cast<size_t>(round) + turn) % kSideCount;
      linesPerSecond[side].push_back(kSides[side](dir, settings.lines, message));
    }
  }
  const double ours = median(linesPerSecond[0]);
  const double theirs = median(linesPerSecond[1]);
  const double theirsChecked = median(linesPerSecond[2]);
  report({"log_lines_per_s", "lines/s",
          "quenra_log, 100-byte lines, file + HiLog; vs spdlog_lines_per_s and spdlog_checked_lines_per_s"},
         ours, 0);
  report({"spdlog_lines_per_s", "lines/s", "baseline: spdlog rotating file (10 MiB) + HiLog sink, flush per line"},
         theirs, 0);
  report({"spdlog_checked_lines_per_s", "lines/s",
          "baseline: the same + one statx of the path per line, reopening when it names another file"},
         theirsChecked, 0);
  report({"log_throughput_vs_spdlog", "×", "log_lines_per_s ÷ spdlog_lines_per_s", "≥ 0.8"}, ours / theirs, 3);
  report({"log_vs_spdlog_checked", "×", "log_lines_per_s ÷ spdlog_checked_lines_per_s", "≥ 1.0"}, ours / theirsChecked,
         3);

  std::vector<double> rotation, copy;
  for (int round = 0; round < settings.rotationRounds; ++round) {
    rotation.push_back(secondsOfOneRotation(dir));
    copy.push_back(secondsOfPlainCopy(dir));
  }
  report({"rotation_ms", "ms", "one line that rotates a 10 MiB file grown while open; vs copy_5mib_ms"},
         median(rotation) * 1000, 2);
  report({"copy_5mib_ms", "ms", "baseline: read/write copy of 5 MiB into a new file"}, median(copy) * 1000, 2);
  report({"rotation_vs_copy", "×", "rotation_ms ÷ copy_5mib_ms", "≤ 1.05"}, median(rotation) / median(copy), 3);
  rotation.clear();
  copy.clear();
  for (int round = 0; round < settings.rotationRounds; ++round) {
    rotation.push_back(secondsOfOneRotation(dir, true));
    copy.push_back(secondsOfPlainCopy(dir, true));
  }
  report({"rotation_vs_copy_written_back", "×",
          "the same, files flushed to disk first (the copy replaces a flushed file)"},
         median(rotation) / median(copy), 3);
  report({"rotation_extra_kib", "KiB", "peak RSS growth of one rotation (whole-file buffer: 10240)", "≤ 256"},
         static_cast<double>(rotationExtraKiB(dir)), 0);
  std::filesystem::remove_all(dir);
  return 0;
}
