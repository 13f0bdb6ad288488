#pragma once
// The format's shape compression: the derivative of the samples, run-length coded (a value that
// repeats is written twice and followed by the count of further repeats). From format 1.4 on a
// shape stored with as many values as samples is plain.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vortiq::pulseq {

// The samples of a stored shape of `count` samples; `may_be_plain` from 1.4 on. Calls `fail`,
// which must throw, with what is wrong for a count or a run that does not fit.
std::vector<double> decompress(const std::vector<double> &stored, std::int64_t count,
                               bool may_be_plain,
                               const std::function<void(const std::string &)> &fail);

// What to store for `samples` from 1.4 on: the compressed form where it is shorter and gives the
// samples back exactly, else the samples themselves.
std::vector<double> compress(const std::vector<double> &samples);

} // namespace vortiq::pulseq
