#include "logging/init_tracing.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace velk::logging {

// Interim set-up: console only. Replaced by the full pipeline (filter, two consoles, file sink).
void init_tracing() {
  auto logger = spdlog::stdout_logger_mt("velk_embedder_ui");
  spdlog::set_default_logger(logger);
}

}  // namespace velk::logging
