#pragma once
// Where the writer reports what the format cannot hold faithfully: writing stops at the first
// such event; a check of the whole sequence notes every one and goes on.

#include "pulseq/pulseq_writer.hpp"

#include <stdexcept>
#include <string>

namespace vortiq::pulseq {

class Obstacles {
public:
  explicit Obstacles(PulseqObstacles *noted = nullptr) : noted_(noted) {}
  void report(const std::string &what) const {
    if (noted_ == nullptr)
      throw std::runtime_error("Cannot write the sequence as Pulseq: " + what + ".");
    if (noted_->first.size() < noted_->limit)
      noted_->first.push_back(what);
    ++noted_->count;
  }
  bool noting() const { return noted_ != nullptr; }

private:
  PulseqObstacles *noted_;
};

// "12.5 us", as obstacles name times.
std::string us_text(double t);

} // namespace vortiq::pulseq
