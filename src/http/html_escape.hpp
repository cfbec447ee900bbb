#pragma once
#include <string>
#include <string_view>

namespace velk::http {

// Replaces exactly & " ' < > by their HTML entities; every other byte is copied unchanged.
std::string html_escape(std::string_view text);

}  // namespace velk::http
