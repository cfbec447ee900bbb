/*
 * Builds the escaped copy in one pass over the input, so an ampersand it has written is never
 * escaped again.
 */
#include "http/html_escape.hpp"

namespace velk::http {

std::string html_escape(std::string_view text) {
  std::string out;
  // Only a starting size: each entity is longer than its character.
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#x27;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace velk::http
