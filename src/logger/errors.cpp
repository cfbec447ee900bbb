/*
 * Turns a LoggerError into debug text. operator<< dispatches on the variant inside the error to
 * the matching Renderer overload, and debug_string collects that same output in a string. Text
 * fields go through write_quoted, while numbers are printed bare.
 */
#include "logger/errors.hpp"

#include <sstream>

namespace velk::logger {
namespace {

// Strings are rendered quoted with backslash escapes so that odd source names stay readable.
void write_quoted(std::ostream& out, const std::string& text) {
  out << '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out << "\\\"";
        break;
      // The backslash is escaped too, so that a real newline (\n) and a backslash followed by the
      // letter n (\\n) stay distinct in the output.
      case '\\':
        out << "\\\\";
        break;
      case '\n':
        out << "\\n";
        break;
      case '\r':
        out << "\\r";
        break;
      case '\t':
        out << "\\t";
        break;
      // Other bytes pass unchanged, including the remaining control characters and each byte of a
      // multi-byte character.
      default:
        out << c;
    }
  }
  out << '"';
}

struct Renderer {
  std::ostream& out;

  void operator()(const LoggerError::InvalidSrc& e) const {
    out << "InvalidSrc(";
    write_quoted(out, e.src);
    out << ')';
  }
  void operator()(const LoggerError::SrcTooDeep& e) const {
    out << "SrcTooDeep { src: ";
    write_quoted(out, e.src);
    out << ", parts: " << e.parts << " }";
  }
  void operator()(const LoggerError::Io& e) const {
    out << "Io(";
    write_quoted(out, e.error.message());
    out << ')';
  }
  void operator()(const LoggerError::ChannelClosed&) const { out << "ChannelClosed"; }
  void operator()(const LoggerError::AlreadyShutdown&) const { out << "AlreadyShutdown"; }
  void operator()(const LoggerError::MessageTooLarge& e) const {
    out << "MessageTooLarge { len: " << e.len << ", limit: " << e.limit << " }";
  }
  void operator()(const LoggerError::RateLimited& e) const {
    out << "RateLimited { src: ";
    write_quoted(out, e.src);
    out << ", retry_after_secs: " << e.retry_after_secs << " }";
  }
  void operator()(const LoggerError::QueueFull&) const { out << "QueueFull"; }
};

}  // namespace

std::string LoggerError::debug_string() const {
  std::ostringstream out;
  out << *this;
  return out.str();
}

std::ostream& operator<<(std::ostream& out, const LoggerError& error) {
  // Renderer needs a matching overload for each alternative of the variant, or this call does not
  // compile.
  std::visit(Renderer{out}, error.value());
  return out;
}

}  // namespace velk::logger
