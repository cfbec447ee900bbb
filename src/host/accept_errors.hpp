#pragma once
#include <boost/system/error_code.hpp>

namespace velk::host {

// True for accept failures that mean "not now" rather than "never": out of descriptors or
// kernel memory, or a connection that was aborted or interrupted before it could be taken. The
// accept loop pauses and carries on after these; any other failure ends the service.
bool is_transient_accept_error(const boost::system::error_code& error);

}  // namespace velk::host
