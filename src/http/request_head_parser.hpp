#pragma once
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velk::http {

// Sized as the read buffer of an HTTP/1 server connection at its default settings: it starts at
// 8 KiB and may grow by a hundred 4 KiB pages, to 8192 + 100 * 4096 = 417792 bytes. A request
// head has to fit in the read buffer whole, so that is the largest head accepted; a larger one is
// answered 431 and the connection closed.
inline constexpr std::size_t kInitialReadBuffer = 8192;
inline constexpr std::size_t kRequestHeadLimit = kInitialReadBuffer + 100 * 4096;

// Reads one request with Beast's HTTP/1.x parser and keeps only what this server looks at: the
// method, the target, the version, the first x-forwarded-prefix header and the accept-encoding
// headers. The body is read and dropped, since no handler uses it.
//
// Beast's own message container is not used because it refuses (by throwing) header values
// longer than 64 KiB, while a request head up to the connection's head limit must be accepted.
class RequestHeadParser final : public boost::beast::http::basic_parser<true> {
 public:
  using string_view = boost::beast::string_view;
  using error_code = boost::beast::error_code;

  RequestHeadParser() {
    header_limit(kRequestHeadLimit);
    body_limit(boost::none);  // bodies are dropped as they are read, so any size is harmless
  }

  boost::beast::http::verb method() const { return method_; }
  std::string_view target() const { return target_; }
  int version() const { return version_; }
  // The value of the first x-forwarded-prefix header, if the request had one.
  std::optional<std::string_view> forwarded_prefix() const {
    if (!forwarded_prefix_) return std::nullopt;
    return *forwarded_prefix_;
  }
  // Every accept-encoding header's value, joined with commas as one list, if there was one.
  std::optional<std::string_view> accept_encoding() const {
    if (!accept_encoding_) return std::nullopt;
    return *accept_encoding_;
  }

 private:
  void on_request_impl(boost::beast::http::verb method, string_view, string_view target, int version,
                       error_code& ec) override {
    ec = {};
    method_ = method;
    target_.assign(target.data(), target.size());
    version_ = version;
  }
  void on_response_impl(int, string_view, int, error_code& ec) override { ec = {}; }
  void on_field_impl(boost::beast::http::field field, string_view name, string_view value,
                     error_code& ec) override {
    ec = {};
    if (field == boost::beast::http::field::transfer_encoding) {
      // Chunked is the one transfer coding whose end the server can find. Any other coding, a
      // list of them or a second header leaves the body's length unknown, and reading on would
      // take the body's bytes for the next request: such a request is refused (400, and the
      // connection closes).
      if (transfer_encoding_seen_ || !boost::beast::iequals(value, "chunked")) {
        ec = boost::beast::http::error::bad_transfer_encoding;
        return;
      }
      transfer_encoding_seen_ = true;
    } else if (!forwarded_prefix_ && boost::beast::iequals(name, "x-forwarded-prefix")) {
      forwarded_prefix_.emplace(value.data(), value.size());
    } else if (boost::beast::iequals(name, "accept-encoding")) {
      if (accept_encoding_) {
        *accept_encoding_ += ',';
        accept_encoding_->append(value.data(), value.size());
      } else {
        accept_encoding_.emplace(value.data(), value.size());
      }
    }
  }
  void on_header_impl(error_code& ec) override { ec = {}; }
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code& ec) override { ec = {}; }
  std::size_t on_body_impl(string_view body, error_code& ec) override {
    ec = {};
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code& ec) override { ec = {}; }
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override {
    ec = {};
    return body.size();
  }
  void on_finish_impl(error_code& ec) override { ec = {}; }

  boost::beast::http::verb method_ = boost::beast::http::verb::unknown;
  std::string target_;
  int version_ = 11;
  std::optional<std::string> forwarded_prefix_;
  std::optional<std::string> accept_encoding_;
  bool transfer_encoding_seen_ = false;
};

}  // namespace velk::http
