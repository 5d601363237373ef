#include "log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <thread>

#include "zanto/bridge/bridge_log.h"
#include "zanto/bridge/trace.h"

namespace zanto::log {

namespace {

// What a path names, read without its time stamps: on filesystems with
// fine-grained time stamps, a read of them makes the next write update
// the inode's times, which costs every line far more than the read itself.
struct PathStatus {
  bool exists = false;
  bool regular = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
};

PathStatus statusOf(const char* path) {
  PathStatus status;
#ifdef STATX_INO
  constexpr unsigned kWanted = STATX_TYPE | STATX_INO | STATX_SIZE;
  struct statx found {};
  if (::statx(AT_FDCWD, path, 0, kWanted, &found) == 0) {
    if ((found.stx_mask & kWanted) == kWanted) {
      status.exists = true;
      status.regular = S_ISREG(found.stx_mode);
      status.device = makedev(found.stx_dev_major, found.stx_dev_minor);
      status.inode = static_cast<ino_t>(found.stx_ino);
      status.size = static_cast<off_t>(found.stx_size);
      return status;
    }
    // A filesystem that could not give all three: stat below.
  } else if (errno != ENOSYS && errno != EPERM) {
    return status;  // the path names nothing reachable
  }
  // A kernel without statx, or a sandbox that filters it out: stat instead.
#endif
  struct stat info {};
  if (::stat(path, &info) == 0) {
    status = {true, S_ISREG(info.st_mode), info.st_dev, info.st_ino, info.st_size};
  }
  return status;
}

// Writes all of `size` bytes, retrying short writes; returns how many went
// in before a write failed (size when none did).
size_t writeAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t written = ::write(fd, data + done, size - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    done += static_cast<size_t>(written);
  }
  return done;
}

// Reads exactly `size` bytes at `offset`; a file that ends first is an error.
[[nodiscard]] int readAt(int fd, char* data, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t got = ::pread(fd, data, size, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return EIO;  // the file shrank under us
    data += got;
    size -= static_cast<size_t>(got);
    offset += got;
  }
  return 0;
}

// Whether the file, `size` bytes long, ends inside a line: its last byte is
// not a newline. False when that byte cannot be read.
[[nodiscard]] bool endsInsideLine(int fd, off_t size) {
  char last = '\n';
  return size > 0 && readAt(fd, &last, 1, size - 1) == 0 && last != '\n';
}

[[nodiscard]] int writeAt(int fd, const char* data, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t written = ::pwrite(fd, data, size, offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written < 0 ? errno : EIO;
    data += written;
    size -= static_cast<size_t>(written);
    offset += written;
  }
  return 0;
}

// Copies byte ranges within one file: in the kernel where the filesystem
// can, else through one buffer of kRotationChunkBytes.
class ChunkCopier {
 public:
  explicit ChunkCopier(int fd) : fd_(fd) {}

  // Returns 0 or the errno of the failed read or write.
  int copy(off_t from, off_t to, size_t length) {
    while (inKernel_ && length > 0) {
      loff_t in = from;
      loff_t out = to;
      const ssize_t copied = ::copy_file_range(fd_, &in, fd_, &out, length, 0);
      if (copied > 0) {
        from += copied;
        to += copied;
        length -= static_cast<size_t>(copied);
      } else if (copied == 0) {
        return EIO;  // the file shrank under us
      } else if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF) {
        inKernel_ = false;
      } else if (errno != EINTR) {
        return errno;
      }
    }
    if (length == 0) return 0;
    if (buffer_ == nullptr) buffer_.reset(new (std::nothrow) char[kRotationChunkBytes]);
    if (buffer_ == nullptr) return ENOMEM;
    while (length > 0) {
      const size_t part = std::min(length, kRotationChunkBytes);
      if (int error = readAt(fd_, buffer_.get(), part, from); error != 0) return error;
      if (int error = writeAt(fd_, buffer_.get(), part, to); error != 0) return error;
      from += static_cast<off_t>(part);
      to += static_cast<off_t>(part);
      length -= part;
    }
    return 0;
  }

 private:
  int fd_;
  bool inKernel_ = true;
  std::unique_ptr<char[]> buffer_;
};

constexpr long kSecondsPerDay = 86'400;
// Zones lie within 26 hours of UTC; an offset beyond is a misreading.
constexpr long kLargestUtcOffset = 26L * 3'600;

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar
// (month 1-12), and back: counted in 400-year eras that start on 1 March,
// so that the leap day ends each year of an era.
long long daysFromCivil(long long year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146'097 + dayOfEra - 719'468;
}

struct MonthAndDay {
  unsigned month;  // 1-12
  unsigned day;
};

MonthAndDay monthAndDayOf(long long days) {
  days += 719'468;
  const long long era = (days >= 0 ? days : days - 146'096) / 146'097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146'097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1'460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned monthFromMarch = (5 * dayOfYear + 2) / 153;
  return {monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9,
          dayOfYear - (153 * monthFromMarch + 2) / 5 + 1};
}

[[nodiscard]] bool hookLets(size_t step) { return rotationChunkHook == nullptr || rotationChunkHook(step); }

constexpr int kInjectedFailure = EIO;

}  // namespace

RotationChunkHook rotationChunkHook = nullptr;
PathReadHook pathReadHook = nullptr;

int moveTailToStart(int fd, off_t size, off_t keep) {
  if (keep < 0 || size < 2 * keep) return EINVAL;
  ChunkCopier copier(fd);
  // Forward, chunk by chunk: every chunk is read from the tail, which starts
  // at or after `keep`, and written below `keep`, so no byte of the tail is
  // overwritten before the cut.
  size_t step = 0;
  for (off_t done = 0; done < keep; done += static_cast<off_t>(kRotationChunkBytes), ++step) {
    const size_t length = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(kRotationChunkBytes), keep - done));
    if (!hookLets(step)) return kInjectedFailure;
    if (int error = copier.copy(size - keep + done, done, length); error != 0) return error;
  }
  if (!hookLets(step)) return kInjectedFailure;
  while (::ftruncate(fd, keep) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

bool RotationSchedule::due(off_t size) {
  if (size < failedAtSize_) reset();
  return size >= kRotateAtBytes && (failedAtSize_ == 0 || size >= failedAtSize_ + kRetryAfterGrowthBytes);
}

void RotationSchedule::failed(off_t size) { failedAtSize_ = size; }

void RotationSchedule::reset() { failedAtSize_ = 0; }

AppendFile::~AppendFile() { close(); }

void AppendFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
  lineOpen_ = false;
}

bool AppendFile::open(const std::string& path) {
  if (path.empty()) {
    close();
    return false;
  }
  const PathStatus status = statusOf(path.c_str());
  // Not even opened: opening a FIFO for writing waits for a reader, and
  // opening a device may do anything.
  if (status.exists && !status.regular) {
    close();
    return false;
  }
  if (fd_ >= 0 && (path != path_ || !status.exists || status.device != device_ || status.inode != inode_)) close();
  if (fd_ >= 0) {
    size_ = status.size;  // the path still names the open file
    return true;
  }
  // Non-blocking, in case the path became something else since the check.
  // Readable too, for the file's last byte; write-only where the file may
  // not be read.
  constexpr int kFlags = O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = ::open(path.c_str(), O_RDWR | kFlags, 0666);
  if (fd < 0 && errno == EACCES && status.exists) fd = ::open(path.c_str(), O_WRONLY | kFlags, 0666);
  if (fd < 0) return false;
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || ::fcntl(fd, F_SETFL, O_APPEND) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  path_ = path;
  device_ = opened.st_dev;
  inode_ = opened.st_ino;
  size_ = opened.st_size;
  // A torn line left by a crash, another writer or our own write before a
  // reopen: our first line must not be glued to it.
  lineOpen_ = endsInsideLine(fd, opened.st_size);
  ++opens_;
  return true;
}

off_t AppendFile::size() const { return fd_ >= 0 ? size_ : -1; }

void AppendFile::noteRotation(int rewriteFd, off_t keptBytes) {
  // What the file ended with at open may no longer end it: another writer
  // may have grown it, or ended the line found open, before the rotation.
  char last = '\n';
  if (keptBytes > 0 && readAt(rewriteFd, &last, 1, keptBytes - 1) != 0) return;
  lineOpen_ = last != '\n';
}

int AppendFile::openForRewrite() const {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  // pwrite on an append-mode descriptor appends whatever the offset: the
  // rewrite needs a descriptor of its own.
  const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_dev != device_ || info.st_ino != inode_) {
    ::close(fd);
    errno = ESTALE;
    return -1;
  }
  return fd;
}

void AppendFile::append(std::string_view bytes) {
  if (fd_ < 0 || bytes.empty()) return;
  if (lineOpen_) {
    if (writeAll(fd_, "\n", 1) != 1) return;  // still no room: the lines would not fit either
    lineOpen_ = false;
  }
  const size_t written = writeAll(fd_, bytes.data(), bytes.size());
  if (written == bytes.size() || written == 0) return;
  // Stopped part-way (full disk, file-size limit): the file must go on at a
  // line start, or the next line would be glued to the torn one.
  const size_t lastNewline = bytes.rfind('\n', written - 1);
  const size_t torn = lastNewline == std::string_view::npos ? written : written - lastNewline - 1;
  if (torn == 0) return;
  // Cut back only while our bytes still end the file: an append of another
  // process after them is not ours to cut.
  const off_t end = ::lseek(fd_, 0, SEEK_CUR);  // in append mode: just past our last byte
  if (end >= 0 && ::lseek(fd_, 0, SEEK_END) == end && ::ftruncate(fd_, end - static_cast<off_t>(torn)) == 0) return;
  lineOpen_ = true;  // cannot be cut (an append-only file): end the torn line first next time
}

bool LogFile::prepare(const std::string& path) {
  if (!file_.open(path)) return false;
  if (file_.opens() != scheduledOpen_) {
    schedule_.reset();
    scheduledOpen_ = file_.opens();
  }
  const off_t size = file_.size();
  if (size >= 0 && schedule_.due(size)) {
    if (const int error = rotate(size); error != 0) {
      schedule_.failed(size);
      QUENRA_HILOG(LOG_ERROR, "错误: 日志文件轮转失败, errno=%{public}d, 继续追加, 文件再增长%{public}d字节后重试",
                   error, static_cast<int>(kRetryAfterGrowthBytes));
    }
  }
  return true;
}

int LogFile::rotate(off_t size) {
  zanto::trace::Span span("quenra_log rotation");
  const int fd = file_.openForRewrite();
  const int error = fd < 0 ? errno : moveTailToStart(fd, size, kKeepBytes);
  if (error == 0) file_.noteRotation(fd, kKeepBytes);
  if (fd >= 0) ::close(fd);
  span.finish();
  if (error != 0) zanto::trace::mark("quenra_log rotation failed errno=%d", error);
  return error;
}

void PathRead::take(const char* buffer) {
  // The whole buffer at once, measured after: a length measured on the
  // buffer itself could have changed before its bytes were copied.
  std::memcpy(bytes, buffer, kPathBufferBytes - 1);
  bytes[kPathBufferBytes - 1] = '\0';
  length = strnlen(bytes, kPathBufferBytes - 1);
}

bool PathRead::operator==(const PathRead& other) const {
  return length == other.length && std::memcmp(bytes, other.bytes, length) == 0;
}

const std::string& PathReader::read(const char* buffer, const PathRead& earlier) {
  if (pathReadHook != nullptr) pathReadHook(2);
  now_.take(buffer);
  if (!(now_ == earlier)) return path_;  // a change in progress
  if (std::string_view(now_.bytes, now_.length) == path_) return path_;
  // A new path, or a change that has stood still for both reads.
  std::this_thread::sleep_for(kPathSettleTime);
  if (pathReadHook != nullptr) pathReadHook(3);
  PathRead later;
  later.take(buffer);
  if (later == now_) path_.assign(now_.bytes, now_.length);
  return path_;
}

LineHead::LineHead(const char* stamp, int pid, int tid) {
  // "[%s][%d][%d] ", built by hand: this is the writer's hot path.
  char* out = bytes_;
  char* const end = bytes_ + kBytes;
  auto put = [&out](std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    out += text.size();
  };
  put("[");
  put({stamp, strnlen(stamp, kStampBytes - 1)});
  put("][");
  out = std::to_chars(out, end, pid).ptr;
  put("][");
  out = std::to_chars(out, end, tid).ptr;
  put("] ");
  length_ = static_cast<size_t>(out - bytes_);
}

void appendLogLine(std::string& out, const LineHead& head, std::string_view line) {
  out.append(head.text());
  out.append(line);
  out.push_back('\n');
}

void TimeStamps::make(std::time_t seconds, char (&stamp)[kStampBytes]) {
  // Neither the C library's time code nor this thread's cache: in the child
  // a thread-local may need making, and making one may take a lock too.
  if (forked_) {
    formatStampAtOffset(seconds, utcOffset_, stamp);
    return;
  }
  // The same second formats the same way: keep the last one per thread.
  thread_local std::time_t cachedSeconds = std::numeric_limits<std::time_t>::min();
  thread_local char cached[kStampBytes];
  if (seconds != cachedSeconds) {
    std::memset(cached, 0, sizeof cached);
    struct tm local {};
    if (::localtime_r(&seconds, &local) != nullptr) {
      // Its length is not needed: a stamp is read up to its NUL, kStampBytes - 1 bytes at most.
      (void)std::strftime(cached, sizeof cached, "%b %e %T", &local);
      const long long days = daysFromCivil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon) + 1,
                                           static_cast<unsigned>(local.tm_mday));
      const long long offset =
          days * kSecondsPerDay + local.tm_hour * 3'600LL + local.tm_min * 60LL + local.tm_sec - seconds;
      if (offset >= -kLargestUtcOffset && offset <= kLargestUtcOffset) utcOffset_ = static_cast<long>(offset);
    }
    cachedSeconds = seconds;
  }
  std::memcpy(stamp, cached, sizeof stamp);
}

void formatStampAtOffset(std::time_t seconds, long utcOffset, char (&stamp)[kStampBytes]) {
  static constexpr char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::memset(stamp, 0, sizeof stamp);
  const long long wallClock = static_cast<long long>(seconds) + utcOffset;
  long long days = wallClock / kSecondsPerDay;
  long long ofDay = wallClock % kSecondsPerDay;
  if (ofDay < 0) {
    ofDay += kSecondsPerDay;
    --days;
  }
  const MonthAndDay date = monthAndDayOf(days);
  char* out = stamp;
  auto twoDigits = [&out](unsigned value, char tensIfZero) {
    *out++ = value >= 10 ? static_cast<char>('0' + value / 10) : tensIfZero;
    *out++ = static_cast<char>('0' + value % 10);
  };
  std::memcpy(out, kMonths[date.month - 1], 3);
  out += 3;
  *out++ = ' ';
  twoDigits(date.day, ' ');  // %e: padded with a space
  *out++ = ' ';
  const auto secondOfDay = static_cast<unsigned>(ofDay);
  twoDigits(secondOfDay / 3'600, '0');
  *out++ = ':';
  twoDigits(secondOfDay / 60 % 60, '0');
  *out++ = ':';
  twoDigits(secondOfDay % 60, '0');
}

}  // namespace zanto::log
