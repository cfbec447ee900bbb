#pragma once
#include <stdexcept>
#include <string>

namespace velk::host {

// A start-up failure that ends the process with status 101: a fixed message plus, where there
// is one, the underlying error's description.
class FatalError : public std::runtime_error {
 public:
  FatalError(const std::string& message, const std::string& detail)
      : std::runtime_error(detail.empty() ? message : message + ": " + detail) {}
};

}  // namespace velk::host
