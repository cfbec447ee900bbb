#pragma once
#include <chrono>
#include <stdexcept>

namespace velk::logging {

// Why the logging set-up failed; what() is the whole diagnostic. The program cannot run without
// its logging, so the caller ends the process with it.
class InitTracingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Sets up the process-wide logging once, before the first event: the spdlog default logger
// (target "velk_embedder_ui") with the console outputs and the forwarding sink to velk-logger.
// Throws InitTracingError when the sink cannot be created or a set-up is already installed.
void init_tracing();

// At an orderly exit: stops the velk-logger sink taking records and lets its writer write out
// what is queued, waiting at most `bound`. True when everything was written out in time; when
// not (a stalled disk), the writer is left behind and the process may exit without it.
bool finish_tracing(std::chrono::milliseconds bound);

}  // namespace velk::logging
