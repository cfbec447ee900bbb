/*
 * Works out where a redirect leads and whether a probe may go there. redirect_target only resolves
 * the location against the current URL and does not look at the host, so a caller has to put the
 * result through is_probe_target before asking it.
 */
#include "http/probe_redirect.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "text_io/utf8.hpp"

namespace velk::http {

std::optional<boost::urls::url> redirect_target(const boost::urls::url& current, std::string_view location) {
  if (!text_io::is_valid_utf8(location)) return std::nullopt;
  auto reference = boost::urls::parse_uri_reference(location);
  if (!reference) return std::nullopt;
  boost::urls::url next;
  if (!boost::urls::resolve(current, *reference, next)) return std::nullopt;
  next.remove_fragment();
  return next;
}

bool is_loopback_host(const boost::urls::url& url) {
  switch (url.host_type()) {
    case boost::urls::host_type::ipv4:
      return (url.host_ipv4_address().to_uint() >> 24) == 127;
    case boost::urls::host_type::ipv6:
      return url.host_ipv6_address().is_loopback();
    case boost::urls::host_type::name: {
      const std::string name = url.host_name();  // percent-decoded
      constexpr std::string_view kLocalhost = "localhost";
      if (name.size() != kLocalhost.size()) return false;
      for (std::size_t i = 0; i < name.size(); ++i) {
        // Setting bit 0x20 lowers ASCII capitals, so 'L' (0x4c) compares as 'l' (0x6c).
        if ((name[i] | 0x20) != kLocalhost[i]) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

bool is_probe_target(const boost::urls::url& url) {
  return url.scheme_id() == boost::urls::scheme::http && url.has_authority() && is_loopback_host(url) &&
         !url.host_address().empty();
}

}  // namespace velk::http
