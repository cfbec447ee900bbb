#pragma once

namespace velk::logging {

// Sets up the process-wide logging once, before the first event: the spdlog default logger
// (target "velk_embedder_ui") with the console outputs and the forwarding sink to velk-logger.
void init_tracing();

}  // namespace velk::logging
