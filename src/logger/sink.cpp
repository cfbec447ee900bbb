#include "logger/sink.hpp"

#include <pthread.h>

#include <atomic>
#include <future>
#include <new>
#include <system_error>
#include <thread>

#include "logger/channel.hpp"
#include "logger/layout.hpp"
#include "logger/line_format.hpp"
#include "logger/ratelimit.hpp"
#include "logger/writer.hpp"
#include "logger/writer_msg.hpp"

namespace velk::logger {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

}  // namespace

struct Logger::State {
  State(LoggerConfig config_in, OverflowPolicy policy_in, WallClock clock_in, Sender<WriterMsg> sender_in)
      : config(std::move(config_in)),
        policy(policy_in),
        clock(std::move(clock_in)),
        limiter(config),
        layout(config.log_dir),
        sender(std::move(sender_in)) {}

  LoggerConfig config;
  OverflowPolicy policy;
  WallClock clock;
  RateLimiter limiter;
  PathLayout layout;
  // The sending end used by every `log` call and by `shutdown`. It lives as long as the sink, so
  // callers need no copy of their own; after shutdown, sends fail once the writer is gone.
  Sender<WriterMsg> sender;
  std::thread writer;
  std::atomic<bool> shut_down{false};

  std::atomic<std::uint64_t> dropped_low{0};
  std::atomic<std::uint64_t> dropped_info{0};
  std::atomic<std::uint64_t> dropped_other{0};
  std::atomic<std::uint64_t> rate_limited{0};
  std::atomic<std::uint64_t> too_large{0};
};

Result<std::shared_ptr<Logger>> Logger::with_overflow(const LoggerConfig& config, OverflowPolicy policy) {
  return with_clock(config, policy, system_wall_seconds);
}

Result<std::shared_ptr<Logger>> Logger::with_clock(const LoggerConfig& config, OverflowPolicy policy,
                                                   WallClock clock) {
  try {
    auto [sender, receiver] = make_channel<WriterMsg>(config.channel_capacity);
    std::shared_ptr<Logger> logger(
        new Logger(std::make_unique<State>(config, policy, std::move(clock), std::move(sender))));
    auto& writer = logger->state_->writer;
    writer =
        std::thread([receiver = std::move(receiver), config]() mutable { run_writer(receiver, config); });
    // Named from here rather than from inside the thread, so the name is in place on return.
    pthread_setname_np(writer.native_handle(), "velk-logger");
    return logger;
  } catch (const std::system_error& e) {
    return LoggerError::Io{e.code()};
  } catch (const std::bad_alloc&) {  // a queue larger than memory allows
    return LoggerError::Io{std::make_error_code(std::errc::not_enough_memory)};
  }
}

Logger::Logger(std::unique_ptr<State> state) : state_(std::move(state)) {}

Logger::~Logger() { shutdown(); }

Result<> Logger::count_other(LoggerError error) {
  state_->dropped_other.fetch_add(1, kRelaxed);
  return error;
}

Result<> Logger::log(std::string_view src, std::uint32_t ts, std::uint32_t aux, std::uint8_t level,
                     std::span<const std::string> tags, std::string_view message) {
  State& s = *state_;
  if (s.shut_down.load(std::memory_order_acquire)) return count_other(LoggerError::AlreadyShutdown{});

  if (message.size() > kMaxMessageBytes) {
    s.too_large.fetch_add(1, kRelaxed);
    return LoggerError::MessageTooLarge{message.size(), kMaxMessageBytes};
  }

  // One clock reading serves the limiter, the file's date and a missing timestamp.
  const std::uint64_t now = s.clock();
  // The limiter runs before the name check, so refused names count against their own bucket.
  if (s.limiter.enabled()) {
    if (const auto retry_after = s.limiter.check(src, now)) {
      s.rate_limited.fetch_add(1, kRelaxed);
      return LoggerError::RateLimited{std::string(src), *retry_after};
    }
  }

  // Path and line are built back to back in a buffer that each thread reuses, then copied once,
  // into the record's queue slot.
  thread_local std::string bytes;
  bytes.clear();
  if (auto valid = s.layout.append_source_file(bytes, src, now); !valid.ok())
    return count_other(valid.error());
  if (ts == 0) ts = static_cast<std::uint32_t>(now);
  const std::size_t path_size = bytes.size();
  append_line(bytes, ts, aux, level, tags, message);
  const std::string_view path(bytes.data(), path_size);
  const std::string_view line = std::string_view(bytes).substr(path_size);

  const auto send = [&s](auto&&... args) {
    return s.policy == OverflowPolicy::Drop ? s.sender.try_send(std::forward<decltype(args)>(args)...)
                                            : s.sender.send(std::forward<decltype(args)>(args)...);
  };
  // A record too long for a slot gets its heap buffer before it enters the queue, where building
  // must not fail.
  const SendStatus status =
      WriteMsg::fits_inline(bytes.size()) ? send(path, line) : send(WriterMsg(WriteMsg(path, line)));
  switch (status) {
    case SendStatus::Sent:
      return {};
    case SendStatus::Full:
      (level == 0 ? s.dropped_low : level == 10 ? s.dropped_info : s.dropped_other).fetch_add(1, kRelaxed);
      return LoggerError::QueueFull{};
    case SendStatus::Disconnected:
      break;
  }
  return count_other(LoggerError::ChannelClosed{});
}

void Logger::shutdown() {
  bool expected = false;
  State& s = *state_;
  if (!s.shut_down.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return;

  std::promise<void> ack;
  std::future<void> acknowledged = ack.get_future();
  WriterMsg msg = ShutdownMsg{std::move(ack)};
  // Waits for room whatever the policy. If the writer is already gone the message, and with it
  // the acknowledging end, is dropped here and there is nothing to wait for.
  if (s.sender.send(std::move(msg)) == SendStatus::Sent) acknowledged.wait();

  if (s.writer.joinable()) s.writer.join();
}

DropCounters Logger::counters() const {
  const State& s = *state_;
  return {s.dropped_low.load(kRelaxed), s.dropped_info.load(kRelaxed), s.dropped_other.load(kRelaxed),
          s.rate_limited.load(kRelaxed), s.too_large.load(kRelaxed)};
}

}  // namespace velk::logger
