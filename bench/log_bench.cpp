// `make bench`, log writer part: quenra_log against spdlog's rotating file
// sink, and one rotation against a plain 5 MiB copy, measured in one run.
// Prints `bench NAME VALUE` lines.
#include <fcntl.h>
#include <hilog/capture.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "zanto/log/quenra_log.h"

namespace {

using Clock = std::chrono::steady_clock;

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

double spdlogLinesPerSecond(const std::string& dir, int lines, const std::string& message) {
  std::filesystem::remove(dir + "/spdlog.log");
  auto logger = spdlog::rotating_logger_mt("bench", dir + "/spdlog.log", 10'485'760, 1);
  logger->set_pattern("[%b %d %T][%P][%t] %v");
  logger->flush_on(spdlog::level::trace);
  auto start = Clock::now();
  for (int i = 0; i < lines; ++i) logger->info("{}", message);
  double rate = lines / secondsSince(start);
  spdlog::drop("bench");
  return rate;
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
  hilog_standin::setStderrEcho(false);
  char pattern[] = "/tmp/zanto-log-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  const std::string message(100, 'm');
  constexpr int kLines = 300'000;

  std::vector<double> ours, theirs;
  for (int round = 0; round < 3; ++round) {
    ours.push_back(quenraLinesPerSecond(dir, kLines, message));
    theirs.push_back(spdlogLinesPerSecond(dir, kLines, message));
  }
  std::printf("bench log_lines_per_s %.0f\n", median(ours));
  std::printf("bench spdlog_lines_per_s %.0f\n", median(theirs));
  std::printf("bench log_throughput_vs_spdlog %.3f\n", median(ours) / median(theirs));

  std::vector<double> rotation, copy;
  for (int round = 0; round < 5; ++round) {
    rotation.push_back(secondsOfOneRotation(dir));
    copy.push_back(secondsOfPlainCopy(dir));
  }
  std::printf("bench rotation_ms %.2f\n", median(rotation) * 1000);
  std::printf("bench copy_5mib_ms %.2f\n", median(copy) * 1000);
  std::printf("bench rotation_vs_copy %.3f\n", median(rotation) / median(copy));
  rotation.clear();
  copy.clear();
  for (int round = 0; round < 5; ++round) {
    rotation.push_back(secondsOfOneRotation(dir, true));
    copy.push_back(secondsOfPlainCopy(dir, true));
  }
  std::printf("bench rotation_vs_copy_written_back %.3f\n", median(rotation) / median(copy));
  std::printf("bench rotation_extra_kib %ld\n", rotationExtraKiB(dir));
  std::filesystem::remove_all(dir);
  return 0;
}
