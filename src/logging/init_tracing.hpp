#pragma once
#include <chrono>

namespace velk::logging {

// Sets up the process-wide logging once, before the first event: the spdlog default logger
// (target "velk_embedder_ui") with the console outputs and the forwarding sink to velk-logger.
void init_tracing();

// At an orderly exit: stops the velk-logger sink taking records and lets its writer write out
// what is queued, waiting at most `bound`. True when everything was written out in time; when
// not (a stalled disk), the writer is left behind and the process may exit without it.
bool finish_tracing(std::chrono::milliseconds bound);

}  // namespace velk::logging
