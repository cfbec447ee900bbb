#include "host/io_pool.hpp"

#include <thread>

namespace velk::host {

IoPool::IoPool(unsigned loops) {
  if (loops == 0) loops = 1;
  for (unsigned i = 0; i < loops; ++i) {
    // Concurrency hint 1: each loop is run by exactly one thread.
    contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
    // Keeps a loop running while it has no connection yet.
    guards_.push_back(boost::asio::make_work_guard(*contexts_.back()));
  }
}

void IoPool::run() {
  std::vector<std::thread> threads;
  try {
    for (std::size_t i = 1; i < contexts_.size(); ++i) {
      threads.emplace_back([context = contexts_[i].get()] { context->run(); });
    }
  } catch (...) {
    stop();
    for (auto& thread : threads) thread.join();
    throw;
  }
  contexts_.front()->run();
  for (auto& thread : threads) thread.join();
}

void IoPool::stop() {
  for (auto& context : contexts_) context->stop();
}

}  // namespace velk::host
