#include "logger/sink.hpp"

#include <pthread.h>

#include <future>
#include <new>
#include <system_error>

#include "logger/line_format.hpp"
#include "logger/writer.hpp"

namespace velk::logger {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

}  // namespace

Result<std::shared_ptr<Logger>> Logger::with_overflow(const LoggerConfig& config, OverflowPolicy policy) {
  return with_clock(config, policy, system_wall_seconds);
}

Result<std::shared_ptr<Logger>> Logger::with_clock(const LoggerConfig& config, OverflowPolicy policy,
                                                   WallClock clock) {
  try {
    auto [sender, receiver] = make_channel<WriterMsg>(config.channel_capacity);
    std::shared_ptr<Logger> logger(new Logger(config, policy, std::move(clock), std::move(sender)));
    logger->writer_ =
        std::thread([receiver = std::move(receiver), config]() mutable { run_writer(receiver, config); });
    // Named from here rather than from inside the thread, so the name is in place on return.
    pthread_setname_np(logger->writer_.native_handle(), "velk-logger");
    return logger;
  } catch (const std::system_error& e) {
    return LoggerError::Io{e.code()};
  } catch (const std::bad_alloc&) {  // a queue larger than memory allows
    return LoggerError::Io{std::make_error_code(std::errc::not_enough_memory)};
  }
}

Logger::Logger(LoggerConfig config, OverflowPolicy policy, WallClock clock, Sender<WriterMsg> sender)
    : config_(std::move(config)),
      policy_(policy),
      clock_(std::move(clock)),
      limiter_(config_),
      layout_(config_.log_dir),
      sender_(std::move(sender)) {}

Logger::~Logger() { shutdown(); }

Result<> Logger::count_other(LoggerError error) {
  dropped_other_.fetch_add(1, kRelaxed);
  return error;
}

Result<> Logger::log(std::string_view src, std::uint32_t ts, std::uint32_t aux, std::uint8_t level,
                     std::span<const std::string> tags, std::string_view message) {
  if (shut_down_.load(std::memory_order_acquire)) return count_other(LoggerError::AlreadyShutdown{});

  if (message.size() > kMaxMessageBytes) {
    too_large_.fetch_add(1, kRelaxed);
    return LoggerError::MessageTooLarge{message.size(), kMaxMessageBytes};
  }

  // One clock reading serves the limiter, the file's date and a missing timestamp.
  const std::uint64_t now = clock_();
  // The limiter runs before the name check, so refused names count against their own bucket.
  if (limiter_.enabled()) {
    if (const auto retry_after = limiter_.check(src, now)) {
      rate_limited_.fetch_add(1, kRelaxed);
      return LoggerError::RateLimited{std::string(src), *retry_after};
    }
  }

  // Path and line are built back to back in a buffer that each thread reuses, then copied once,
  // into the record's queue slot.
  thread_local std::string bytes;
  bytes.clear();
  if (auto valid = layout_.append_source_file(bytes, src, now); !valid.ok())
    return count_other(valid.error());
  if (ts == 0) ts = static_cast<std::uint32_t>(now);
  const std::size_t path_size = bytes.size();
  append_line(bytes, ts, aux, level, tags, message);
  const std::string_view path(bytes.data(), path_size);
  const std::string_view line = std::string_view(bytes).substr(path_size);

  const auto send = [this](auto&&... args) {
    return policy_ == OverflowPolicy::Drop ? sender_.try_send(std::forward<decltype(args)>(args)...)
                                           : sender_.send(std::forward<decltype(args)>(args)...);
  };
  // A record too long for a slot gets its heap buffer before it enters the queue, where building
  // must not fail.
  const SendStatus status =
      WriteMsg::fits_inline(bytes.size()) ? send(path, line) : send(WriterMsg(WriteMsg(path, line)));
  switch (status) {
    case SendStatus::Sent:
      return {};
    case SendStatus::Full:
      (level == 0 ? dropped_low_ : level == 10 ? dropped_info_ : dropped_other_).fetch_add(1, kRelaxed);
      return LoggerError::QueueFull{};
    case SendStatus::Disconnected:
      break;
  }
  return count_other(LoggerError::ChannelClosed{});
}

void Logger::shutdown() {
  bool expected = false;
  if (!shut_down_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return;

  std::promise<void> ack;
  std::future<void> acknowledged = ack.get_future();
  WriterMsg msg = ShutdownMsg{std::move(ack)};
  // Waits for room whatever the policy. If the writer is already gone the message, and with it
  // the acknowledging end, is dropped here and there is nothing to wait for.
  if (sender_.send(std::move(msg)) == SendStatus::Sent) acknowledged.wait();

  if (writer_.joinable()) writer_.join();
}

DropCounters Logger::counters() const {
  return {dropped_low_.load(kRelaxed), dropped_info_.load(kRelaxed), dropped_other_.load(kRelaxed),
          rate_limited_.load(kRelaxed), too_large_.load(kRelaxed)};
}

}  // namespace velk::logger
