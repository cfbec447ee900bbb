#pragma once
#include <sys/resource.h>

#include <optional>

namespace velk::host {

// Raises the soft limit on open descriptors to the hard limit, so that a server started with a
// low default (1024 under a service manager) can hold as many connections as it is allowed.
// Returns the soft limit now in force, nullopt when it could not be read.
std::optional<rlim_t> raise_descriptor_limit();

}  // namespace velk::host
