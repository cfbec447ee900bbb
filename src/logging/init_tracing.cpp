#include "logging/init_tracing.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "logger/sink.hpp"
#include "logging/console_sink.hpp"
#include "logging/level_filter.hpp"
#include "logging/log_root.hpp"
#include "logging/velk_log_layer.hpp"

namespace velk::logging {
namespace {

constexpr const char* kTarget = "velk_embedder_ui";

// The configuration the dashboard server runs with: the defaults of LoggerConfig under the log
// root.
logger::LoggerConfig sink_config() {
  logger::LoggerConfig config;
  config.log_dir = resolve_log_root();
  return config;
}

// The sink of the process, for finish_tracing. Never released: the sink must not be shut down
// (and waited for without a bound) by a destructor at exit.
std::shared_ptr<logger::Logger>* process_sink = nullptr;

}  // namespace

void init_tracing() {
  auto created = logger::Logger::with_overflow(sink_config(), logger::OverflowPolicy::Drop);
  if (!created.ok()) {
    throw InitTracingError("failed to create velklib_core logger: " + created.error().debug_string());
  }
  const auto sink = created.value();
  auto layer = std::make_shared<VelkLogLayer>(kTarget, sink);

  const LevelFilter filter = level_filter_from_env();
  const bool colour_out = colour_from_env();
  const bool colour_err = colour_from_env();
  auto out =
      std::make_shared<ConsoleSink>(STDOUT_FILENO, spdlog::level::trace, spdlog::level::info, colour_out);
  auto err =
      std::make_shared<ConsoleSink>(STDERR_FILENO, spdlog::level::warn, spdlog::level::critical, colour_err);

  // spdlog always has a default logger, so "already installed" means this set-up ran before, or
  // a logger with our target name is already registered (spdlog would refuse to register ours).
  static std::atomic<bool> installed{false};
  if (installed.exchange(true) || spdlog::get(kTarget) != nullptr) {
    throw InitTracingError(std::string("failed to set global default subscriber: a logger named \"") +
                           kTarget + "\" is already installed");
  }

  // The filter: the level named for our logger, or the one for every other logger, which is also
  // what any logger made later starts with. The program logs through this one logger alone.
  spdlog::set_level(filter.global);
  auto logger = std::make_shared<spdlog::logger>(kTarget, spdlog::sinks_init_list{layer, out, err});
  spdlog::initialize_logger(logger);  // registers it with the global level
  const auto named = filter.per_logger.find(kTarget);
  logger->set_level(named != filter.per_logger.end() ? named->second : filter.global);
  spdlog::set_default_logger(logger);
  process_sink = new std::shared_ptr<logger::Logger>(sink);
}

bool finish_tracing(std::chrono::milliseconds bound) {
  if (process_sink == nullptr) return true;
  // The sink's shutdown waits for the writer without a bound, so it runs on a thread of its own
  // that is left behind if the bound passes first.
  try {
    auto finished = std::make_shared<std::promise<void>>();
    auto written_out = finished->get_future();
    std::thread([sink = *process_sink, finished] {
      sink->shutdown();
      finished->set_value();
    }).detach();
    return written_out.wait_for(bound) == std::future_status::ready;
  } catch (const std::system_error&) {
    return false;  // no thread to wait with: exit without waiting
  }
}

}  // namespace velk::logging
