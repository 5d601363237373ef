// The engine's log file: formatting, rotation and the file itself, each kept
// to its own small piece. Everything here is internal to libzanto_log.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace zanto::log {

constexpr off_t kRotateAtBytes = 10'485'760;  // the file is cut once it has reached this size
constexpr off_t kKeepBytes = 5'242'880;       // ...to exactly its last this many bytes
// After a failed rotation the next try waits until the file has grown by
// this much: a file that cannot be rotated costs one copy per MiB logged,
// not one per call.
constexpr off_t kRetryAfterGrowthBytes = 1'048'576;
constexpr size_t kRotationChunkBytes = size_t{128} * 1024;  // copied at a time: the rotation's whole buffer
constexpr size_t kMessageBytes = 8'192;                     // one call logs at most kMessageBytes - 1 bytes
constexpr size_t kStampBytes = 128;                         // a time stamp's buffer, cleared before each stamp
constexpr size_t kPathBufferBytes = 512;                    // quenraloginfo: a path and its NUL

// The tail is only ever copied into bytes that are not part of it, so a
// rotation stopped at any point leaves the whole tail where it was.
static_assert(kRotateAtBytes >= 2 * kKeepBytes);

// Callers serialise every use of this file's functions and classes (the
// writer's one process-wide lock); nothing here locks on its own.

// File I/O of a rotation: moves the last `keep` bytes of the regular file
// open read-write (not append) on `fd`, `size` bytes long with size >= 2 *
// keep, to its start, chunk by chunk, then cuts the file to `keep` bytes.
// In place (same inode, no extra disk space), no fsync. Returns 0, or the
// errno of the step that failed. A crash or a failure at any point leaves
// the whole tail in the file: before the cut it holds a copied prefix of
// the tail followed by the old file from there on.
[[nodiscard]] int moveTailToStart(int fd, off_t size, off_t keep);

// Test seam, null in production: called before each write of a rotation
// (chunk 0, 1, ..., then once more before the cut) with its index;
// returning false makes that write fail.
using RotationChunkHook = bool (*)(size_t step);
extern RotationChunkHook rotationChunkHook;

// Rotation policy: whether a file of a given size is to be rotated now.
class RotationSchedule {
 public:
  // Due once the file has reached kRotateAtBytes, and after a failure once
  // it has grown by kRetryAfterGrowthBytes since. A file smaller than at
  // the failure (cut or replaced since) starts afresh.
  [[nodiscard]] bool due(off_t size);
  void failed(off_t size);
  void reset();

 private:
  off_t failedAtSize_ = 0;  // 0: no failure pending
};

// An append-mode descriptor kept open between calls, on regular files only.
// Each call re-checks the path: a changed path, or a file deleted or
// replaced behind our back (another device/inode), makes it reopen.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Makes sure the descriptor is open on `path` (creating the file). Never
  // blocks: a FIFO, socket or device is never written to. An empty path, a
  // path that is not a regular file or that cannot be opened (missing
  // folder, no permission, a directory) closes it. Returns whether a file is
  // open for writing. Opening a file that ends inside a line (its last byte,
  // read here, is not a newline) makes the next append start with a newline;
  // a rotation before that append decides anew (noteRotation).
  [[nodiscard]] bool open(const std::string& path);
  // Size of the open file when open() last checked its path, or -1.
  off_t size() const;
  // A second, read-write and non-append descriptor on the open file (found
  // by its path and checked to be the same inode), for moving bytes within
  // it; -1 with errno set when it cannot be had. The caller closes it.
  [[nodiscard]] int openForRewrite() const;
  // Counts the opens: a new value means another file.
  unsigned opens() const { return opens_; }
  // Any thread holding the writer's lock, once the open file has been cut to
  // its last `keptBytes` bytes through `rewriteFd` (from openForRewrite): the
  // next append starts with a newline exactly when that kept tail ends
  // inside a line, whatever the file ended with before. A last byte that
  // cannot be read leaves the choice as it was.
  void noteRotation(int rewriteFd, off_t keptBytes);
  // Appends `bytes` with one write (retrying short writes); errors are
  // dropped. A write stopped part-way is cut back to its last whole line;
  // where the file cannot be cut, the next append starts with a newline.
  void append(std::string_view bytes);

 private:
  void close();

  int fd_ = -1;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  off_t size_ = 0;
  unsigned opens_ = 0;
  // The file ends inside a line: found so at open or after a rotation, or a
  // torn write not cut back.
  bool lineOpen_ = false;
};

// The log file of quenra_log: appends, and rotates in place when the
// schedule says so. A failed rotation is said on HiLog; appending goes on.
class LogFile {
 public:
  // Any thread holding the writer's lock: opens `path` as AppendFile::open
  // does, rotating the file when it is due; a failed rotation is said on
  // HiLog and leaves the file open for appending. Returns whether a file is
  // open for writing.
  [[nodiscard]] bool prepare(const std::string& path);
  // Any thread holding the writer's lock, after prepare: as
  // AppendFile::append. The newline that ends a line the file ends inside
  // goes in here, after any rotation, so a rotated file starts with its old
  // last 5 MiB to the byte.
  void append(std::string_view bytes) { file_.append(bytes); }

 private:
  // Returns 0 or the errno of the failed step.
  [[nodiscard]] int rotate(off_t size);

  AppendFile file_;
  RotationSchedule schedule_;
  unsigned scheduledOpen_ = 0;  // AppendFile::opens() the schedule belongs to
};

// The path buffer as one read found it: up to its first NUL, at most
// kPathBufferBytes - 1 bytes. Any thread, no lock (a caller's own copy).
struct PathRead {
  // Reads `buffer`, kPathBufferBytes long; never fails.
  void take(const char* buffer);
  bool operator==(const PathRead& other) const;

  char bytes[kPathBufferBytes];
  size_t length = 0;
};

// A new path is read once more this long after two reads agreed on it: a
// front end's clear-then-copy, slowed by the loggers' reads of the same
// cache lines, took up to 4 µs with four threads logging.
constexpr std::chrono::microseconds kPathSettleTime{100};

// The log path, from a buffer that outside code fills without a lock, so a
// read may meet a change half made: the buffer cleared, or the new path
// copied in part. Each call's path is read twice, once before the message
// is formatted and once under the writer's lock; a path is taken only when
// both agree, and a path other than the last one only when a third read,
// kPathSettleTime later, still finds it. Else the last path so taken stays.
class PathReader {
 public:
  // The path to log to, from `earlier` and reads of `buffer` now, as just
  // described; valid until the next call. Never fails: empty until a path
  // is first taken.
  [[nodiscard]] const std::string& read(const char* buffer, const PathRead& earlier);

 private:
  PathRead now_;
  std::string path_;  // the last path taken
};

// Test seam, null in production: called before the second read of the path
// (with 2) and before the third (with 3).
using PathReadHook = void (*)(int read);
extern PathReadHook pathReadHook;

// "[stamp][pid][tid] ", the head every line of one call starts with: made
// once per call, not once per line.
class LineHead {
 public:
  // From a stamp of at most kStampBytes - 1 bytes (longer ones are cut);
  // never fails.
  LineHead(const char* stamp, int pid, int tid);
  std::string_view text() const { return {bytes_, length_}; }

 private:
  static constexpr size_t kIntChars = 11;  // "-2147483648"
  // "[", the stamp, "][", pid, "][", tid, "] ".
  static constexpr size_t kBytes = 1 + (kStampBytes - 1) + 2 + kIntChars + 2 + kIntChars + 2;
  char bytes_[kBytes];
  size_t length_ = 0;
};

// "[stamp][pid][tid] line\n" for one line of a message.
void appendLogLine(std::string& out, const LineHead& head, std::string_view line);

// Time stamps: the local time of a second as "%b %e %T". A forked child
// makes them without the C library's time-zone code: another thread of the
// parent may have been inside it at the fork, and its lock, copied held,
// would never be released in the child.
class TimeStamps {
 public:
  // The stamp of `seconds` since the epoch into `stamp`, cleared first; left
  // empty when the local time cannot be had. In the parent through the C
  // library (the calling thread keeps its last second's stamp); in a child
  // from the zone offset of the last stamp made before the fork, with the
  // POSIX locale's month names.
  void make(std::time_t seconds, char (&stamp)[kStampBytes]);
  // Called in a forked child, before its first stamp.
  void forked() { forked_ = true; }

 private:
  bool forked_ = false;
  long utcOffset_ = 0;  // seconds east of UTC at the last stamp made through the C library
};

// "%b %e %T" of `seconds` since the epoch at `utcOffset` seconds east of
// UTC, with the POSIX locale's month names, by arithmetic alone: it calls
// nothing of the C library's time code.
void formatStampAtOffset(std::time_t seconds, long utcOffset, char (&stamp)[kStampBytes]);

}  // namespace zanto::log
