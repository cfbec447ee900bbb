#pragma once

#include <optional>
#include <utility>
#include <variant>

#include "logger/errors.hpp"

namespace velk::logger {

// The outcome of a logger operation: its value (nothing for `Result<>`) on success, otherwise
// the LoggerError that says why not. Success reads as success: `if (result.ok())`.
template <typename T = void>
class [[nodiscard]] Result {
 public:
  Result(T value) : outcome_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(LoggerError error) : outcome_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  template <LoggerErrorKind Kind>
  Result(Kind kind) : Result(LoggerError(std::move(kind))) {}  // NOLINT

  [[nodiscard]] bool ok() const { return outcome_.index() == 0; }
  // The value of a success.
  [[nodiscard]] T& value() { return std::get<0>(outcome_); }
  // The error of a failure.
  [[nodiscard]] const LoggerError& error() const { return std::get<1>(outcome_); }

 private:
  std::variant<T, LoggerError> outcome_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;                                      // success
  Result(LoggerError error) : error_(std::move(error)) {}  // NOLINT: implicit by design
  template <LoggerErrorKind Kind>
  Result(Kind kind) : error_(std::move(kind)) {}  // NOLINT

  [[nodiscard]] bool ok() const { return !error_.has_value(); }
  // The error of a failure.
  [[nodiscard]] const LoggerError& error() const { return *error_; }

 private:
  std::optional<LoggerError> error_;
};

}  // namespace velk::logger
