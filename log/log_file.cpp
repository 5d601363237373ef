#include "log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

namespace zanto::log {

namespace {

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Copies `length` bytes of `from` starting at `offset` to the start of `to`:
// in the kernel where it can, else through a small buffer.
bool copyRange(int from, off_t offset, int to, off_t length) {
  off_t in = offset;
  off_t remaining = length;
  while (remaining > 0) {
    ssize_t copied = ::copy_file_range(from, &in, to, nullptr, static_cast<size_t>(remaining), 0);
    if (copied > 0) {
      remaining -= copied;
      continue;
    }
    if (copied == 0) return false;  // the file shrank under us
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
    break;  // not supported here: fall back to read and write
  }
  constexpr size_t kChunk = size_t{64} * 1024;
  auto buffer = std::unique_ptr<char[]>(new (std::nothrow) char[kChunk]);
  if (remaining > 0 && buffer == nullptr) return false;
  while (remaining > 0) {
    size_t want = static_cast<size_t>(remaining < static_cast<off_t>(kChunk) ? remaining : kChunk);
    ssize_t got = ::pread(from, buffer.get(), want, in);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    if (!writeAll(to, buffer.get(), static_cast<size_t>(got))) return false;
    in += got;
    remaining -= got;
  }
  return true;
}

}  // namespace

RotationChunkHook rotationChunkHook = nullptr;

bool rotateKeepingTail(const std::string& path, off_t size) {
  int source = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return false;
  struct stat info {};
  std::string temporary = path + ".rotate-XXXXXX";
  int target = ::fstat(source, &info) == 0 ? ::mkostemp(temporary.data(), O_CLOEXEC) : -1;
  bool done = false;
  if (target >= 0) {
    bool copied = ::fchmod(target, info.st_mode & 07777) == 0 &&
                  (rotationChunkHook == nullptr || rotationChunkHook(0)) &&
                  copyRange(source, size - kKeepBytes, target, kKeepBytes);
    copied = ::close(target) == 0 && copied;  // closed exactly once, whatever happened
    done = copied && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!done) ::unlink(temporary.c_str());
  }
  ::close(source);
  return done;
}

AppendFile::~AppendFile() { close(); }

void AppendFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
}

bool AppendFile::prepare(const std::string& path) {
  if (path.empty()) {
    close();
    return false;
  }
  struct stat info {};
  bool exists = ::stat(path.c_str(), &info) == 0;
  if (exists && S_ISREG(info.st_mode) && info.st_size >= kRotateAtBytes && rotateKeepingTail(path, info.st_size)) {
    exists = ::stat(path.c_str(), &info) == 0;
  }
  if (fd_ >= 0 && (path != path_ || !exists || info.st_dev != device_ || info.st_ino != inode_)) close();
  if (fd_ < 0) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) return false;
    struct stat opened {};
    ::fstat(fd_, &opened);
    path_ = path;
    device_ = opened.st_dev;
    inode_ = opened.st_ino;
  }
  return true;
}

void AppendFile::append(std::string_view bytes) {
  if (fd_ >= 0) writeAll(fd_, bytes.data(), bytes.size());
}

void appendLogLine(std::string& out, const char* stamp, int pid, int tid, std::string_view line) {
  // "[%s][%d][%d] %s\n", built by hand: this is the writer's hot path.
  char number[16];
  out.push_back('[');
  out.append(stamp);
  out.append("][");
  out.append(number, std::to_chars(number, number + sizeof number, pid).ptr);
  out.append("][");
  out.append(number, std::to_chars(number, number + sizeof number, tid).ptr);
  out.append("] ");
  out.append(line);
  out.push_back('\n');
}

void formatTimeStamp(long seconds, char (&stamp)[128]) {
  // The same second formats the same way: keep the last one per thread.
  thread_local long cachedSeconds = -1;
  thread_local char cached[128];
  if (seconds != cachedSeconds) {
    std::memset(cached, 0, sizeof cached);
    time_t when = static_cast<time_t>(seconds);
    struct tm local {};
    if (::localtime_r(&when, &local) != nullptr) std::strftime(cached, sizeof cached, "%b %e %T", &local);
    cachedSeconds = seconds;
  }
  std::memcpy(stamp, cached, sizeof stamp);
}

}  // namespace zanto::log
