#pragma once
#include <string>
#include <string_view>

namespace velk::http {

// Decodes %XX escapes of a captured path value. A '%' that is not followed by two hex digits is
// kept as it is, and '+' stays '+' (this is a path, not a form). The result may hold any bytes;
// callers check it for UTF-8 themselves.
std::string percent_decode_lenient(std::string_view text);

}  // namespace velk::http
