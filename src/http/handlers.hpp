#pragma once
#include <string>
#include <string_view>

#include "http/base_path.hpp"
#include "http/response.hpp"

namespace velk::http {

// The dashboard page with the escaped base path at its two insertion points.
Response index_handler(const BasePath& base_path);

// A built-in file by relative name ("css/dashboard.css"); 404 when there is none.
Response static_handler(const std::string& name);

// The icon, without cache-control.
Response favicon_handler();

Response health_handler();
Response manifest_handler();

// Content type of a built-in file, chosen by the extension of its last path component.
std::string_view content_type_for(std::string_view name);

}  // namespace velk::http
