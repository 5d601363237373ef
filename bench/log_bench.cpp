// `make bench`, log writer part: quenra_log against what a user would pick
// instead (spdlog's rotating file sink plus a HiLog mirror sink, flushed per
// line), and one rotation against a plain 5 MiB copy, measured in one run.
// Prints each figure as a `figure` line (unit, what it is compared with,
// target; the format bench/figures.js reads) and a `bench NAME VALUE` line.
#include <fcntl.h>
#include <hilog/capture.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hilog_mirror_sink.h"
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

// spdlog's rotating file sink rotates at this size, as quenra_log does.
constexpr size_t kBaselineRotateAtBytes = 10'485'760;
constexpr size_t kBaselineKeptFiles = 1;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void setLogPath(const std::string& path) {
  std::memset(quenraloginfo, 0, sizeof quenraloginfo);
  std::memcpy(quenraloginfo, path.data(), std::min(path.size(), sizeof quenraloginfo - 1));
}

// A file of `size` bytes written through a small buffer (keeps RSS low).
// `writtenBack`: flushed to disk before returning, as a log that took a
// while to grow is (a fresh, still dirty file makes ext4 write it out when
// it is cut, whatever is cut off it).
void makeFile(const std::string& path, size_t size, bool writtenBack = false) {
  std::vector<char> chunk(64 * 1024, 'x');
  for (size_t i = 63; i < chunk.size(); i += 64) chunk[i] = '\n';
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (size_t done = 0; done < size;) {
    size_t n = std::min(chunk.size(), size - done);
    done += static_cast<size_t>(::write(fd, chunk.data(), n));
  }
  if (writtenBack) ::fdatasync(fd);
  ::close(fd);
}

double quenraLinesPerSecond(const std::string& dir, int lines, const std::string& message) {
  std::filesystem::remove(dir + "/quenra.log");
  setLogPath(dir + "/quenra.log");
  auto start = Clock::now();
  for (int i = 0; i < lines; ++i) quenra_log("%s", message.c_str());
  return lines / secondsSince(start);
}

// The baseline: every line to a rotating file and mirrored to HiLog, each
// line handed to the kernel (one write) before the call returns, as
// quenra_log does.
std::shared_ptr<spdlog::logger> makeBaselineLogger(const std::string& path) {
  auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, kBaselineRotateAtBytes, kBaselineKeptFiles);
  auto hilog = std::make_shared<HiLogMirrorSink>();
  auto logger = std::make_shared<spdlog::logger>("bench", spdlog::sinks_init_list{file, hilog});
  logger->set_pattern("[%b %d %T][%P][%t] %v");
  logger->flush_on(spdlog::level::trace);
  return logger;
}

double spdlogLinesPerSecond(const std::string& dir, int lines, const std::string& message) {
  std::filesystem::remove(dir + "/spdlog.log");
  std::filesystem::remove(dir + "/spdlog.1.log");
  auto logger = makeBaselineLogger(dir + "/spdlog.log");
  auto start = Clock::now();
  for (int i = 0; i < lines; ++i) logger->info("{}", message);
  return lines / secondsSince(start);
}

// Both sides must reach HiLog alike: one line through each, kept by the
// stand-in's capture, must come out the same (level, domain, tag, text).
// Capture is off again afterwards, for both sides' timed runs.
bool sameHiLogLines(const std::string& dir, const std::string& message) {
  setLogPath(dir + "/check.log");
  auto logger = makeBaselineLogger(dir + "/check-spdlog.log");
  hilog_standin::startCapture();
  quenra_log("%s", message.c_str());
  std::vector<hilog_standin::Line> ours = hilog_standin::takeCaptured();
  logger->info("{}", message);
  std::vector<hilog_standin::Line> theirs = hilog_standin::stopCapture();
  const bool same = ours.size() == 1 && theirs.size() == 1 && ours[0].level == theirs[0].level &&
                    ours[0].domain == theirs[0].domain && ours[0].tag == theirs[0].tag &&
                    ours[0].text == theirs[0].text;
  if (!same) {
    std::fprintf(stderr, "log_bench: the baseline does not mirror to HiLog as quenra_log does (%zu line(s) vs %zu)\n",
                 theirs.size(), ours.size());
  }
  return same;
}

double secondsOfOneRotation(const std::string& dir, bool writtenBack = false) {
  const std::string path = dir + "/rotate.log";
  makeFile(path, 10'485'760, writtenBack);
  setLogPath(path);
  auto start = Clock::now();
  quenra_log("r");
  return secondsSince(start);
}

double secondsOfPlainCopy(const std::string& dir, bool writtenBack = false) {
  const std::string from = dir + "/copy-from.log";
  const std::string to = dir + "/copy-to.log";
  makeFile(from, 5'242'880, writtenBack);
  if (writtenBack) makeFile(to, 5'242'880, true);  // what the copy replaces, flushed too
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
  makeFile(path, 10'485'760);
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    setLogPath(path);
    quenra_log("warm");  // first-call setup (stream, locale) is not the rotation's
    makeFile(path, 10'485'760);
    struct rusage before {}, after {};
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
  // The HiLog stand-in neither echoes nor keeps lines while timing, for
  // both sides alike: they pay its formatting and its lock only.
  hilog_standin::setStderrEcho(false);
  hilog_standin::stopCapture();
  char pattern[] = "/tmp/zanto-log-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  const std::string message(100, 'm');
  constexpr int kLines = 300'000;
  constexpr int kThroughputRounds = 5;
  if (!sameHiLogLines(dir, message)) {
    std::filesystem::remove_all(dir);
    return 1;
  }

  // Alternating which side goes first, so neither always meets a warmer cache.
  std::vector<double> ours, theirs;
  for (int round = 0; round < kThroughputRounds; ++round) {
    if (round % 2 == 0) ours.push_back(quenraLinesPerSecond(dir, kLines, message));
    theirs.push_back(spdlogLinesPerSecond(dir, kLines, message));
    if (round % 2 != 0) ours.push_back(quenraLinesPerSecond(dir, kLines, message));
  }
  report({"log_lines_per_s", "lines/s", "quenra_log, 100-byte lines, file + HiLog; vs spdlog_lines_per_s"},
         median(ours), 0);
  report({"spdlog_lines_per_s", "lines/s", "baseline: spdlog rotating file (10 MiB) + HiLog sink, flush per line"},
         median(theirs), 0);
  report({"log_throughput_vs_spdlog", "×", "log_lines_per_s ÷ spdlog_lines_per_s", "≥ 0.8"},
         median(ours) / median(theirs), 3);

  std::vector<double> rotation, copy;
  for (int round = 0; round < 5; ++round) {
    rotation.push_back(secondsOfOneRotation(dir));
    copy.push_back(secondsOfPlainCopy(dir));
  }
  report({"rotation_ms", "ms", "one line that rotates a 10 MiB file; vs copy_5mib_ms"}, median(rotation) * 1000, 2);
  report({"copy_5mib_ms", "ms", "baseline: read/write copy of 5 MiB into another file"}, median(copy) * 1000, 2);
  report({"rotation_vs_copy", "×", "rotation_ms ÷ copy_5mib_ms"}, median(rotation) / median(copy), 3);
  rotation.clear();
  copy.clear();
  for (int round = 0; round < 5; ++round) {
    rotation.push_back(secondsOfOneRotation(dir, true));
    copy.push_back(secondsOfPlainCopy(dir, true));
  }
  report({"rotation_vs_copy_written_back", "×", "the same, files flushed to disk first"}, median(rotation) / median(copy),
         3);
  report({"rotation_extra_kib", "KiB", "peak RSS growth of one rotation (whole-file buffer: 10240)", "≤ 256"},
         static_cast<double>(rotationExtraKiB(dir)), 0);
  std::filesystem::remove_all(dir);
  return 0;
}
