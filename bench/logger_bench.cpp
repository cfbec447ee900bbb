// Throughput and call latency of the velk-logger sink, beside spdlog's asynchronous file logger
// on the same workload and the raw write(2) bound. Prints figures; not a test.
//
//   logger_bench [--records N] [--rounds R] [--dir PATH] [--workload PxF]... [--velk-only]
//   logger_bench --rate LINES_PER_SEC [--seconds S] [--rounds R] [--workload PxF]... [--velk-only]
//
// --workload 4x200 runs only the row of 4 producers over 200 files (repeatable; default: 1x1,
// 4x1 and 4x200); --velk-only leaves spdlog out. Both are meant for profiling one case.
//
// --rate paces every producer at that many lines per second for S seconds (default 5) instead of
// flooding: a load the writer can carry, under which the Drop policy should lose nothing. Every
// run is printed on its own, with what it dropped (default: 4x1, 5 rounds).
//
// Workload: 100-byte lines (a 81-byte message), N records in total split over the producer
// threads, into one file or spread round-robin over 200 files. Rate limiting is off; every other
// setting of the sink is the server's (queue of 100000, 256 KiB buffers, 128 open files), with
// the Drop policy the server uses and the Block policy beside it. Over 200 files with 128 open,
// a round-robin writer closes and reopens a file for every record; a row with 256 open files
// shows the writer without that churn.
#include <fcntl.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "logger/sink.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFiles = 200;
const std::string kMessage(81, 'm');  // with the 18-byte prefix and LF: a 100-byte line

struct Figures {
  double lines_per_sec = 0;
  double median_us = 0;
  double p99_us = 0;
  std::uint64_t dropped = 0;
  // CPU time per record on the calling threads and on the logger's own threads (the whole
  // process minus the callers). Unlike lines/s and latency these hardly move with other load
  // on the machine.
  double call_cpu_ns = 0;
  double backend_cpu_ns = 0;
};

double cpu_seconds(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Process CPU time from before `start` to after `finish` of one run, split into the callers'
// part and the rest.
class CpuSplit {
 public:
  CpuSplit() : process_start_(cpu_seconds(CLOCK_PROCESS_CPUTIME_ID)) {}
  void finish(double callers_cpu, std::size_t records, Figures& f) const {
    const double process = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_start_;
    f.call_cpu_ns = callers_cpu * 1e9 / static_cast<double>(records);
    f.backend_cpu_ns = (process - callers_cpu) * 1e9 / static_cast<double>(records);
  }

 private:
  double process_start_;
};

struct Workload {
  int producers;
  std::size_t files;
  std::size_t records;
  double rate = 0;  // lines per second per producer; 0 floods
};

struct Produced {
  std::vector<std::uint32_t> latencies_ns;  // of every call of every thread
  double cpu_secs = 0;                      // of all producer threads together
};

// Lines a paced producer sends between two looks at the clock.
constexpr std::size_t kPaceGroup = 64;

// Runs `log_one(thread, i)` from `producers` threads, timing every call.
Produced produce(const Workload& w, const std::function<void(int, std::size_t)>& log_one) {
  const std::size_t each = w.records / static_cast<std::size_t>(w.producers);
  std::vector<std::vector<std::uint32_t>> latencies(static_cast<std::size_t>(w.producers));
  std::vector<double> cpu(static_cast<std::size_t>(w.producers));
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < w.producers; ++t) {
    threads.emplace_back([&, t] {
      auto& mine = latencies[static_cast<std::size_t>(t)];
      mine.reserve(each);
      ++ready;
      while (ready.load() < w.producers) {
      }
      const double cpu_start = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
      const auto paced_from = Clock::now();
      for (std::size_t i = 0; i < each; ++i) {
        // A paced producer sleeps until its next group of lines is due; the sleep is not part of
        // the call's latency.
        if (w.rate > 0 && i % kPaceGroup == 0) {
          std::this_thread::sleep_until(paced_from +
                                        std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(static_cast<double>(i) / w.rate)));
        }
        const auto start = Clock::now();
        log_one(t, i);
        mine.push_back(static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()));
      }
      cpu[static_cast<std::size_t>(t)] = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - cpu_start;
    });
  }
  for (auto& thread : threads) thread.join();
  Produced all;
  for (auto& mine : latencies) all.latencies_ns.insert(all.latencies_ns.end(), mine.begin(), mine.end());
  for (const double secs : cpu) all.cpu_secs += secs;
  return all;
}

void percentiles(std::vector<std::uint32_t>& ns, Figures& f) {
  std::sort(ns.begin(), ns.end());
  f.median_us = ns[ns.size() / 2] / 1000.0;
  f.p99_us = ns[ns.size() * 99 / 100] / 1000.0;
}

std::uint64_t lines_in(const fs::path& dir) {
  std::uint64_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) bytes += entry.file_size();
  }
  return bytes / 100;
}

Figures run_velk(const fs::path& dir, const Workload& w, velk::logger::LoggerConfig config,
                 velk::logger::OverflowPolicy policy) {
  config.log_dir = dir;
  auto logger = velk::logger::Logger::with_overflow(config, policy).value();
  std::vector<std::string> sources;
  for (std::size_t i = 0; i < w.files; ++i) sources.push_back("bench.s" + std::to_string(i));

  const CpuSplit cpu;
  const auto start = Clock::now();
  auto produced = produce(w, [&](int, std::size_t i) {
    (void)logger->log(sources[i % w.files], 1741529275, 0, 10, {}, kMessage);
  });
  logger->shutdown();  // drains the queue and writes everything out
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();

  Figures f;
  cpu.finish(produced.cpu_secs, w.records, f);
  const auto counters = logger->counters();
  f.dropped = counters.dropped_info + counters.dropped_other;
  f.lines_per_sec = static_cast<double>(lines_in(dir)) / secs;
  percentiles(produced.latencies_ns, f);
  return f;
}

Figures run_spdlog(const fs::path& dir, const Workload& w, spdlog::async_overflow_policy policy) {
  auto pool = std::make_shared<spdlog::details::thread_pool>(100000, 1);
  std::vector<std::shared_ptr<spdlog::async_logger>> loggers;
  for (std::size_t i = 0; i < w.files; ++i) {
    const std::string name = fmt::format("s{}", i);
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>((dir / name / "03-09.log").string());
    auto logger = std::make_shared<spdlog::async_logger>(name, sink, pool, policy);
    logger->set_pattern("%E\t0\t10\t-\t%v");  // the same 100-byte line
    loggers.push_back(logger);
  }
  const CpuSplit cpu;
  const auto start = Clock::now();
  auto produced = produce(w, [&](int, std::size_t i) { loggers[i % w.files]->info(kMessage); });
  Figures f;
  f.dropped = pool->overrun_counter();
  loggers.clear();
  pool.reset();  // the pool's thread handles everything queued before it stops
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  cpu.finish(produced.cpu_secs, w.records, f);
  f.lines_per_sec = static_cast<double>(lines_in(dir)) / secs;
  percentiles(produced.latencies_ns, f);
  return f;
}

// One thread copying ready-made lines into a 256 KiB buffer and writing it out.
double run_raw_write(const fs::path& dir, std::size_t records) {
  fs::create_directories(dir);
  const int fd = ::open((dir / "raw.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const std::string line = "1741529275\t0\t10\t-\t" + kMessage + "\n";
  std::vector<char> buffer(262144);
  std::size_t used = 0;
  const auto start = Clock::now();
  for (std::size_t i = 0; i < records; ++i) {
    if (used + line.size() > buffer.size()) {
      if (::write(fd, buffer.data(), used) < 0) std::perror("write");
      used = 0;
    }
    std::memcpy(buffer.data() + used, line.data(), line.size());
    used += line.size();
  }
  if (::write(fd, buffer.data(), used) < 0) std::perror("write");
  ::close(fd);
  return static_cast<double>(records) / std::chrono::duration<double>(Clock::now() - start).count();
}

// The median of each figure over the rounds, so one disturbed round on a shared machine does not
// decide the result.
Figures median_of(const std::vector<Figures>& all) {
  const auto median = [&](auto field) {
    std::vector<double> values;
    for (const auto& f : all) values.push_back(static_cast<double>(f.*field));
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  Figures f;
  f.lines_per_sec = median(&Figures::lines_per_sec);
  f.median_us = median(&Figures::median_us);
  f.p99_us = median(&Figures::p99_us);
  f.dropped = static_cast<std::uint64_t>(median(&Figures::dropped));
  f.call_cpu_ns = median(&Figures::call_cpu_ns);
  f.backend_cpu_ns = median(&Figures::backend_cpu_ns);
  return f;
}

void print(const char* name, const Workload& w, const Figures& f) {
  std::printf("%-34s %2d %5zu %12.0f %8.2f %8.2f %8.1f%% %8.0f %8.0f\n", name, w.producers, w.files,
              f.lines_per_sec, f.median_us, f.p99_us,
              100.0 * static_cast<double>(f.dropped) / static_cast<double>(w.records), f.call_cpu_ns,
              f.backend_cpu_ns);
}

struct Contender {
  const char* name;
  std::function<Figures(const fs::path&)> run;
};

// "4x200": 4 producers, 200 files.
bool parse_workload(const char* text, std::size_t records, Workload& w) {
  int producers = 0;
  std::size_t files = 0;
  if (std::sscanf(text, "%dx%zu", &producers, &files) != 2 || producers < 1 || files < 1) return false;
  w = Workload{producers, files, records};
  return true;
}

// The system's load averages, printed at the start and the end: figures from a machine whose load
// is above its core count were shared with other work.
void print_load(const char* when) {
  double one = 0;
  double five = 0;
  double fifteen = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf %lf %lf", &one, &five, &fifteen) != 3) one = five = fifteen = -1;
    std::fclose(f);
  }
  std::printf("load average at the %s: %.2f %.2f %.2f (%u cores)\n", when, one, five, fifteen,
              std::thread::hardware_concurrency());
}

// The paced rows: every run on its own line, and for each contender how many runs lost nothing.
int run_paced(const std::vector<Workload>& workloads, int rounds, double seconds, bool velk_only,
              const std::function<fs::path()>& fresh, const fs::path& root) {
  std::printf("%s\n", "paced producers; a run passes when it drops nothing");
  std::printf("%-34s %2s %5s %12s %8s %8s %9s %8s %8s\n", "logger", "th", "files", "lines/s", "p50 us",
              "p99 us", "dropped", "call ns", "back ns");
  for (const Workload& w : workloads) {
    std::printf("-- %d producers x %.0f lines/s for %.1f s over %zu file(s): %zu records per run\n",
                w.producers, w.rate, seconds, w.files, w.records);
    velk::logger::LoggerConfig config;
    config.rate_limit_per_sec.reset();
    std::vector<Contender> contenders{{"velk-logger Drop", [&w, &config](const fs::path& dir) {
                                         return run_velk(dir, w, config, velk::logger::OverflowPolicy::Drop);
                                       }}};
    if (!velk_only) {
      contenders.push_back({"spdlog async (overrun_oldest)", [&w](const fs::path& dir) {
                              return run_spdlog(dir, w, spdlog::async_overflow_policy::overrun_oldest);
                            }});
    }
    std::vector<int> clean(contenders.size(), 0);
    for (int r = 0; r < rounds; ++r) {
      for (std::size_t k = 0; k < contenders.size(); ++k) {
        const std::size_t c = r % 2 == 0 ? k : contenders.size() - 1 - k;
        const Figures f = contenders[c].run(fresh());
        fs::remove_all(root);
        print(contenders[c].name, w, f);
        std::printf("   run %d: %llu of %zu lines dropped\n", r + 1,
                    static_cast<unsigned long long>(f.dropped), w.records);
        if (f.dropped == 0) ++clean[c];
      }
    }
    for (std::size_t c = 0; c < contenders.size(); ++c)
      std::printf("  %s: nothing dropped in %d of %d runs\n", contenders[c].name, clean[c], rounds);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t records = 2000000;
  int rounds = 3;
  bool rounds_given = false;
  double rate = 0;
  double seconds = 5;
  bool velk_only = false;
  std::vector<std::string> chosen;
  fs::path root = fs::temp_directory_path() / ("velk-logger-bench-" + std::to_string(::getpid()));
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--records") == 0 && has_value) records = std::strtoull(argv[++i], nullptr, 10);
    if (std::strcmp(argv[i], "--rounds") == 0 && has_value) {
      rounds = std::max(1, std::atoi(argv[++i]));
      rounds_given = true;
    }
    if (std::strcmp(argv[i], "--rate") == 0 && has_value) rate = std::strtod(argv[++i], nullptr);
    if (std::strcmp(argv[i], "--seconds") == 0 && has_value) seconds = std::strtod(argv[++i], nullptr);
    if (std::strcmp(argv[i], "--dir") == 0 && has_value) root = argv[++i];
    if (std::strcmp(argv[i], "--workload") == 0 && has_value) chosen.emplace_back(argv[++i]);
    if (std::strcmp(argv[i], "--velk-only") == 0) velk_only = true;
  }
  if (chosen.empty())
    chosen = rate > 0 ? std::vector<std::string>{"4x1"}
                      : std::vector<std::string>{"1x1", "4x1", "4x" + std::to_string(kFiles)};
  if (rate > 0 && !rounds_given) rounds = 5;
  if (rate < 0 || !(seconds > 0)) {
    std::fprintf(stderr,
                 "logger_bench: --rate wants lines per second (0 floods), --seconds a positive time\n");
    return 2;
  }
  std::vector<Workload> workloads;
  for (const auto& text : chosen) {
    Workload w{};
    if (!parse_workload(text.c_str(), records, w)) {
      std::fprintf(stderr, "logger_bench: --workload wants PRODUCERSxFILES, such as 4x200, not %s\n",
                   text.c_str());
      return 2;
    }
    if (rate > 0) {
      w.rate = rate;
      w.records = static_cast<std::size_t>(rate * seconds) * static_cast<std::size_t>(w.producers);
    }
    workloads.push_back(w);
  }
  int run = 0;
  const auto fresh = [&] {
    const fs::path dir = root / std::to_string(run++);
    fs::create_directories(dir);
    return dir;
  };
  print_load("start");
  if (rate > 0) {
    const int status = run_paced(workloads, rounds, seconds, velk_only, fresh, root);
    print_load("end");
    return status;
  }

  std::printf(
      "%zu records of 100 bytes per run, median of %d rounds (contenders alternate within each round); "
      "lines/s = lines in the files / time until all were written\n",
      records, rounds);
  std::printf("%-34s %2s %5s %12s %8s %8s %9s %8s %8s\n", "logger", "th", "files", "lines/s", "p50 us",
              "p99 us", "dropped", "call ns", "back ns");
  for (const Workload& w : workloads) {
    using velk::logger::OverflowPolicy;
    velk::logger::LoggerConfig config;
    config.rate_limit_per_sec.reset();
    velk::logger::LoggerConfig roomy = config;
    roomy.max_open_files = 256;
    const auto velk = [&](OverflowPolicy policy, const velk::logger::LoggerConfig& c) {
      return [&w, &c, policy](const fs::path& dir) { return run_velk(dir, w, c, policy); };
    };
    std::vector<Contender> contenders{{"velk-logger Drop", velk(OverflowPolicy::Drop, config)},
                                      {"velk-logger Block", velk(OverflowPolicy::Block, config)}};
    if (w.files > config.max_open_files) {
      contenders.push_back({"velk-logger Drop, 256 open files", velk(OverflowPolicy::Drop, roomy)});
    }
    if (!velk_only) {
      contenders.push_back({"spdlog async (block)", [&w](const fs::path& dir) {
                              return run_spdlog(dir, w, spdlog::async_overflow_policy::block);
                            }});
      contenders.push_back({"spdlog async (overrun_oldest)", [&w](const fs::path& dir) {
                              return run_spdlog(dir, w, spdlog::async_overflow_policy::overrun_oldest);
                            }});
    }
    // Every round runs each contender once, in reverse order every other round, so drift in the
    // machine's load falls on all of them alike.
    std::vector<std::vector<Figures>> figures(contenders.size());
    for (int r = 0; r < rounds; ++r) {
      for (std::size_t k = 0; k < contenders.size(); ++k) {
        const std::size_t c = r % 2 == 0 ? k : contenders.size() - 1 - k;
        figures[c].push_back(contenders[c].run(fresh()));
        fs::remove_all(root);
      }
    }
    std::vector<Figures> medians;
    for (std::size_t c = 0; c < contenders.size(); ++c) {
      medians.push_back(median_of(figures[c]));
      print(contenders[c].name, w, medians.back());
    }
    if (velk_only) continue;
    const Figures& drop = medians[0];
    const Figures& block = medians[1];
    const Figures& spd_block = medians[medians.size() - 2];
    const Figures& spd_drop = medians[medians.size() - 1];
    std::printf(
        "  ratios velk/spdlog: Drop vs overrun: lines/s %.2fx, p50 %.2fx, p99 %.2fx; Block vs block: "
        "lines/s %.2fx, p50 %.2fx, p99 %.2fx\n",
        drop.lines_per_sec / spd_drop.lines_per_sec, drop.median_us / spd_drop.median_us,
        drop.p99_us / spd_drop.p99_us, block.lines_per_sec / spd_block.lines_per_sec,
        block.median_us / spd_block.median_us, block.p99_us / spd_block.p99_us);
  }
  const double raw = run_raw_write(fresh(), records);
  fs::remove_all(root);
  std::printf("raw write(2) bound, 1 thread, 256 KiB buffers: %.0f lines/s\n", raw);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("peak RSS of the whole run: %ld MiB\n", usage.ru_maxrss / 1024);
  print_load("end");
  return 0;
}
