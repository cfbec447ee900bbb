#pragma once

namespace velk::host {

// Number of event loops, one thread each, that accept and serve the connections: the value of
// VELK_EMBEDDER_UI_THREADS (nullptr when unset) when it is a whole number from 1 to 1024, else half
// the processors this process may run on (its CPU affinity), rounded up.
unsigned worker_count(const char* env_value);

}  // namespace velk::host
