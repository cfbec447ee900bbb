#pragma once

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>

#include <cstdint>
#include <memory>
#include <string>

#include "logger/sink.hpp"

namespace velk::logging {

// velk-logger level code of a spdlog level: trace/debug 0, info 10, warn 30, error/critical 254.
std::uint8_t level_code(spdlog::level::level_enum level);

// Forwards every record that passed the filter to the velk-logger sink, on the emitting thread,
// without a lock of its own (the sink does its own locking). The sink's verdict is ignored: it
// counts what it refuses.
class VelkLogLayer final : public spdlog::sinks::sink {
 public:
  VelkLogLayer(std::string src, std::shared_ptr<logger::Logger> logger);

  void log(const spdlog::details::log_msg& msg) override;
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  std::string src_;  // source for records whose logger has no name
  std::shared_ptr<logger::Logger> logger_;
};

}  // namespace velk::logging
