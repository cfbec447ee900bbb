#include "http/daemon_answer.hpp"

#include <nlohmann/json.hpp>

namespace velk::http {

namespace {

constexpr int kMaxJsonDepth = 128;

}  // namespace

bool is_followed_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string> reserialize_daemon_json(std::string_view body) {
  // The parser takes a NUL byte for the end of its input, so `{"a":1}\0junk` would pass. JSON
  // text holds no raw NUL anywhere (not even inside strings), so any NUL is a foreign character.
  if (body.find('\0') != std::string_view::npos) return std::nullopt;
  struct TooDeep {};
  // The callback sees every container opening with the number of containers around it.
  auto limit_depth = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    if ((event == nlohmann::json::parse_event_t::object_start ||
         event == nlohmann::json::parse_event_t::array_start) &&
        depth >= kMaxJsonDepth) {
      throw TooDeep{};
    }
    return true;
  };
  try {
    const auto value = nlohmann::json::parse(body.begin(), body.end(), limit_depth);
    return value.dump();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace velk::http
