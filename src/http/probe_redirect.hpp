#pragma once
#include <boost/url/url.hpp>
#include <optional>
#include <string_view>

namespace velk::http {

// The redirect target, resolved against the current URL, without its fragment; nullopt when the
// Location header is not a usable URI reference, in which case the answer is taken as it stands.
std::optional<boost::urls::url> redirect_target(const boost::urls::url& current, std::string_view location);

// True when the URL's host is a loopback host: an IPv4 address in 127.0.0.0/8, the IPv6 address
// ::1, or the name "localhost" (any case). The probe exists to reach the local daemon, so a
// redirect anywhere else is not followed.
bool is_loopback_host(const boost::urls::url& url);

// True when the probe may ask `url`: plain HTTP to a loopback host named in its authority.
bool is_probe_target(const boost::urls::url& url);

}  // namespace velk::http
