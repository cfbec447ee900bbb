#include "host/accept_errors.hpp"

#include <boost/system/system_category.hpp>
#include <cerrno>

namespace velk::host {

bool is_transient_accept_error(const boost::system::error_code& error) {
  if (error.category() != boost::system::system_category()) return false;
  switch (error.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EPROTO:
    case EINTR:
    case EAGAIN:
      return true;
    default:
      return false;
  }
}

}  // namespace velk::host
