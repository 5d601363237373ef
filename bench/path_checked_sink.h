// An spdlog sink that checks its log path on every line, as quenra_log must:
// one statx of the path per line, and when the path no longer names the
// file open (removed, replaced, retargeted), spdlog's rotating file sink is
// made anew on it, which opens (creates) the file there. With the HiLog
// mirror sink it makes the log bench's checked baseline: the unchecked one
// plus the one check per line that quenra_log's design cannot do without.
#pragma once

#include <fcntl.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class PathCheckedRotatingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Opens (creates) `path` as spdlog's rotating file sink does, rotating at
  // `rotateAtBytes` and keeping `keptFiles` older files; throws spdlog_ex
  // when it cannot.
  PathCheckedRotatingSink(std::string path, size_t rotateAtBytes, size_t keptFiles)
      : path_(std::move(path)), rotateAtBytes_(rotateAtBytes), keptFiles_(keptFiles) {
    open();
  }

 protected:
  // Under the sink's mutex (base_sink). A file that cannot be opened anew
  // throws spdlog_ex, which the logger reports.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (!pathNamesOpenFile()) open();
    file_->log(msg);
  }

  void flush_() override { file_->flush(); }

  // Kept for the files opened later; the open one formats with it from now.
  void set_formatter_(std::unique_ptr<spdlog::formatter> formatter) override {
    formatter_ = std::move(formatter);
    file_->set_formatter(formatter_->clone());
  }

 private:
  struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
  };

  // The check: the path's device and inode, without its time stamps (as
  // quenra_log reads them), against those of the file open.
  bool pathNamesOpenFile() const {
    struct statx found {};
    if (::statx(AT_FDCWD, path_.c_str(), 0, STATX_TYPE | STATX_INO, &found) != 0) return false;
    return makedev(found.stx_dev_major, found.stx_dev_minor) == openFile_.device && found.stx_ino == openFile_.inode;
  }

  // The file's identity is taken from each stream spdlog opens, also when
  // it reopens the path after a rotation of its own.
  void open() {
    spdlog::file_event_handlers handlers;
    handlers.after_open = [this](const spdlog::filename_t&, std::FILE* stream) {
      struct stat info {};
      if (::fstat(fileno(stream), &info) == 0) openFile_ = {info.st_dev, info.st_ino};
    };
    file_ = std::make_unique<spdlog::sinks::rotating_file_sink_st>(path_, rotateAtBytes_, keptFiles_, false, handlers);
    file_->set_formatter(formatter_->clone());
  }

  const std::string path_;
  const size_t rotateAtBytes_;
  const size_t keptFiles_;
  std::unique_ptr<spdlog::sinks::rotating_file_sink_st> file_;
  FileId openFile_;  // the file the stream of file_ was opened on
};
