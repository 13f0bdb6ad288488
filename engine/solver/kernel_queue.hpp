#pragma once
// The bounded hand-over between the timeline walker (one producer) and the run loop (one
// consumer): at most `capacity` kernels, one mutex, one condition variable. An empty pointer
// is the end marker.

#include "solver/kernel.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>

namespace vortiq {

class KernelQueue {
public:
  // Room for a full batch of kernels (work_split.hpp) ahead of the run loop.
  static constexpr std::size_t capacity = 64;

  // Waits for room; returns false (dropping the kernel) once the queue is closed.
  bool push(std::shared_ptr<const Kernel> kernel);
  // Records a failure of the producer; the consumer receives it after the kernels pushed before.
  void fail(std::exception_ptr error) noexcept;
  // Waits up to `timeout` for an entry. Returns false on timeout; rethrows a recorded failure
  // once every earlier kernel has been taken.
  bool pop(std::shared_ptr<const Kernel> &kernel, std::chrono::milliseconds timeout);
  // Drops every entry and releases a producer waiting for room; later pushes are refused.
  void close() noexcept;
  bool closed() const noexcept { return closed_.load(std::memory_order_relaxed); }
  const std::atomic<bool> *closed_flag() const noexcept { return &closed_; }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<const Kernel>> entries_;
  std::exception_ptr failure_;
  std::atomic<bool> closed_{false};
};

} // namespace vortiq
