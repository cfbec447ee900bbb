#include "http/accept_encoding.hpp"

#include <boost/beast/core/string.hpp>
#include <optional>

namespace velk::http {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits off the text before `separator` (all of it when there is none) and drops it from `s`.
std::string_view take_until(std::string_view& s, char separator) {
  const auto at = s.find(separator);
  const std::string_view head = s.substr(0, at);
  s.remove_prefix(at == std::string_view::npos ? s.size() : at + 1);
  return head;
}

bool iequals(std::string_view a, std::string_view b) { return boost::beast::iequals(a, b); }

// A quality value in thousandths: "0", "0.5", "1", "1.000"; nullopt for anything else.
std::optional<int> parse_quality(std::string_view text) {
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  int value = (text[0] - '0') * 1000;
  if (text.size() == 1) return value;
  if (text[1] != '.' || text.size() > 5) return std::nullopt;
  int scale = 100;
  for (const char digit : text.substr(2)) {
    if (digit < '0' || digit > '9') return std::nullopt;
    value += (digit - '0') * scale;
    scale /= 10;
  }
  if (value > 1000) return std::nullopt;  // "1.5"
  return value;
}

// The quality a list element gives its coding: 1000 without a q parameter, 0 for an invalid one.
int quality_of(std::string_view parameters) {
  while (!parameters.empty()) {
    std::string_view parameter = take_until(parameters, ';');
    const std::string_view name = trim(take_until(parameter, '='));
    if (iequals(name, "q")) return parse_quality(trim(parameter)).value_or(0);
  }
  return 1000;
}

}  // namespace

bool accepts_gzip(std::optional<std::string_view> accept_encoding) {
  if (!accept_encoding) return false;
  std::optional<int> gzip;
  std::optional<int> any;
  std::string_view list = *accept_encoding;
  while (!list.empty()) {
    std::string_view element = take_until(list, ',');
    const std::string_view coding = trim(take_until(element, ';'));
    if (iequals(coding, "gzip") || iequals(coding, "x-gzip")) {
      if (!gzip) gzip = quality_of(element);
    } else if (coding == "*") {
      if (!any) any = quality_of(element);
    }
  }
  if (gzip) return *gzip > 0;
  return any.value_or(0) > 0;
}

}  // namespace velk::http
