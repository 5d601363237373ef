// The engine's log file: formatting, rotation and the file itself, each kept
// to its own small piece. Everything here is internal to libzanto_log.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace zanto::log {

constexpr off_t kRotateAtBytes = 10'485'760;  // the file is cut once it has reached this size
constexpr off_t kKeepBytes = 5'242'880;       // ...to exactly its last this many bytes
constexpr size_t kMessageBytes = 8'192;       // one call logs at most kMessageBytes - 1 bytes

// Callers serialise every use of this file's functions and classes (the
// writer's one process-wide lock); nothing here locks on its own.

// Rotation policy: replaces the file at `path` (of `size` bytes) by its last
// kKeepBytes bytes. The tail is copied into a temporary file in the same
// directory, which is then renamed over the log, so the old file stays whole
// until the new one is complete. Returns false, leaving the file as it was,
// when any step fails (no room, no permission, ...).
bool rotateKeepingTail(const std::string& path, off_t size);

// Test seam, null in production: called before each chunk a rotation
// writes, with the chunk's index; returning false makes that write fail.
using RotationChunkHook = bool (*)(size_t chunk);
extern RotationChunkHook rotationChunkHook;

// An append-mode descriptor kept open between calls. Each call re-checks
// the path: a changed path, or a file deleted or replaced behind our back
// (another device/inode), makes it reopen.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Makes sure the descriptor is open on `path` (creating the file), rotating
  // it first when it has reached kRotateAtBytes. An empty path closes it.
  // Returns whether a file is open for writing.
  bool prepare(const std::string& path);
  // Appends `bytes` with one write (retrying short writes); errors are dropped.
  void append(std::string_view bytes);

 private:
  void close();

  int fd_ = -1;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// "[stamp][pid][tid] line\n" for one line of a message.
void appendLogLine(std::string& out, const char* stamp, int pid, int tid, std::string_view line);

// The local time of `seconds` as "%b %e %T" into a cleared 128-byte buffer.
void formatTimeStamp(long seconds, char (&stamp)[128]);

}  // namespace zanto::log
