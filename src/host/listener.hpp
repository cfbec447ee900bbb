#pragma once
#include <string>

#include "host/unique_fd.hpp"

namespace velk::host {

// A non-blocking, close-on-exec Unix stream socket bound to `socket_path` and listening with the
// largest backlog the kernel allows. It is bound through `bind_path`, which names the same place
// in the checked service directory; `socket_path` must still fit a Unix address. Throws
// FatalError("Failed to bind Unix socket", reason).
UniqueFd bind_listener(const std::string& socket_path, const std::string& bind_path);

}  // namespace velk::host
