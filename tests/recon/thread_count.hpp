#pragma once
#include <omp.h>

// Sets the OpenMP thread count for a scope and restores the previous one.
class ThreadCount {
public:
  explicit ThreadCount(int n) : saved_(omp_get_max_threads()) { omp_set_num_threads(n); }
  ~ThreadCount() { omp_set_num_threads(saved_); }
  ThreadCount(const ThreadCount &) = delete;
  ThreadCount &operator=(const ThreadCount &) = delete;

private:
  int saved_;
};
