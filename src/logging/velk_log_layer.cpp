#include "logging/velk_log_layer.hpp"

#include <chrono>

namespace velk::logging {

std::uint8_t level_code(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
      return 0;
    case spdlog::level::info:
      return 10;
    case spdlog::level::warn:
      return 30;
    default:
      return 254;  // error and critical
  }
}

VelkLogLayer::VelkLogLayer(std::string src, std::shared_ptr<logger::Logger> logger)
    : src_(std::move(src)), logger_(std::move(logger)) {}

void VelkLogLayer::log(const spdlog::details::log_msg& msg) {
  const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
  const std::string_view src = target.empty() ? std::string_view(src_) : target;
  // spdlog records carry no structured fields: the message is the record's formatted text.
  const std::string_view message(msg.payload.data(), msg.payload.size());
  // Whole seconds of the record's wall-clock time, truncated to 32 bits; before the epoch is 0,
  // which the sink replaces with its own reading.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(msg.time.time_since_epoch()).count();
  const auto ts = secs > 0 ? static_cast<std::uint32_t>(secs) : std::uint32_t{0};
  (void)logger_->log(src, ts, 0, level_code(msg.level), {}, message);
}

}  // namespace velk::logging
