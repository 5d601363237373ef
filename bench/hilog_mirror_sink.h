// An spdlog sink that mirrors every line to HiLog the way quenra_log does:
// one OH_LOG_Print per line of the message (the message cut at each
// newline), at the info level, under the bridge's domain and tag
// "quenra_log". With spdlog's rotating file sink it makes the log bench's
// baseline: what a user would set up instead of our writer.
#pragma once

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include <mutex>
#include <string>
#include <string_view>

#include "zanto/bridge/bridge_log.h"

class HiLogMirrorSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  // Under the sink's mutex (base_sink). Never throws: HiLog reports nothing.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string_view rest(msg.payload.data(), msg.payload.size());
    // Every newline ends a line; the text after the last one is a line too.
    for (;;) {
      const size_t newline = rest.find('\n');
      line_.assign(rest.substr(0, newline));
      QUENRA_HILOG(LOG_INFO, "%{public}s\n", line_.c_str());
      if (newline == std::string_view::npos) break;
      rest.remove_prefix(newline + 1);
    }
  }

  // HiLog keeps nothing back.
  void flush_() override {}

 private:
  std::string line_;  // reused under the sink's mutex: no allocation per line
};
