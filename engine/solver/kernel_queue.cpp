#include "solver/kernel_queue.hpp"

namespace vortiq {

bool KernelQueue::push(std::shared_ptr<const Kernel> kernel) {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed() || entries_.size() < capacity; });
    if (closed())
      return false;
    entries_.push_back(std::move(kernel));
  }
  changed_.notify_one();
  return true;
}

void KernelQueue::fail(std::exception_ptr error) noexcept {
  {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
  }
  changed_.notify_one();
}

bool KernelQueue::pop(std::shared_ptr<const Kernel> &kernel, std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return !entries_.empty() || failure_; }))
      return false;
    if (entries_.empty())
      std::rethrow_exception(failure_);
    kernel = std::move(entries_.front());
    entries_.pop_front();
  }
  changed_.notify_one();
  return true;
}

void KernelQueue::close() noexcept {
  std::deque<std::shared_ptr<const Kernel>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_.store(true, std::memory_order_relaxed);
    dropped.swap(entries_);
  }
  changed_.notify_all();
}

} // namespace vortiq
