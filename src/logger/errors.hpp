#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <system_error>
#include <type_traits>
#include <variant>

namespace velk::logger {
namespace detail {

template <typename Kind, typename Variant>
struct IsAlternative : std::false_type {};
template <typename Kind, typename... Alternatives>
struct IsAlternative<Kind, std::variant<Alternatives...>>
    : std::bool_constant<(std::is_same_v<Kind, Alternatives> || ...)> {};

}  // namespace detail

// Why the sink refused a record (or could not be built). Callers may ignore it: every refusal is
// also counted by the sink.
class LoggerError {
 public:
  struct InvalidSrc {
    std::string src;
  };
  struct SrcTooDeep {
    std::string src;
    std::size_t parts;
  };
  struct Io {
    std::error_code error;
  };
  struct ChannelClosed {};
  struct AlreadyShutdown {};
  struct MessageTooLarge {
    std::size_t len;
    std::size_t limit;
  };
  struct RateLimited {
    std::string src;
    std::uint64_t retry_after_secs;
  };
  struct QueueFull {};  // the writer's queue had no room (the `Drop` policy does not wait)
  // Alternatives in declaration order; `index()` follows it.
  using Variant = std::variant<InvalidSrc, SrcTooDeep, Io, ChannelClosed, AlreadyShutdown, MessageTooLarge,
                               RateLimited, QueueFull>;

  // Each kind converts on its own, so a function that returns an error can return the kind.
  template <typename Kind, typename = std::enable_if_t<detail::IsAlternative<Kind, Variant>::value>>
  LoggerError(Kind kind) : value_(std::move(kind)) {}  // NOLINT: implicit by design

  template <typename Kind>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<Kind>(value_);
  }
  template <typename Kind>
  [[nodiscard]] const Kind& as() const {
    return std::get<Kind>(value_);
  }
  [[nodiscard]] const Variant& value() const { return value_; }

  // Debug rendering that names the variant and its fields, e.g.
  // MessageTooLarge { len: 2049, limit: 2048 }.
  [[nodiscard]] std::string debug_string() const;

 private:
  Variant value_;
};

std::ostream& operator<<(std::ostream& out, const LoggerError& error);

// One of the kinds of LoggerError, such as LoggerError::Io.
template <typename Kind>
concept LoggerErrorKind = detail::IsAlternative<Kind, LoggerError::Variant>::value;

}  // namespace velk::logger
