#include "pulseq/shape_codec.hpp"

#include <cmath>
#include <stdexcept>

namespace vortiq::pulseq {

std::vector<double> decompress(const std::vector<double> &stored, std::int64_t count,
                               bool may_be_plain,
                               const std::function<void(const std::string &)> &fail) {
  if (count < 0)
    fail("negative num_samples");
  const std::size_t n = static_cast<std::size_t>(count);
  if (may_be_plain && stored.size() == n)
    return stored;
  std::vector<double> samples; // not reserved: num_samples is only checked once decoded
  for (std::size_t i = 0; i < stored.size();) {
    if (i + 1 < stored.size() && stored[i] == stored[i + 1]) {
      if (i + 2 >= stored.size())
        fail("a repeated value is not followed by its repetition count");
      const double repeats = stored[i + 2];
      if (!(repeats >= 0) || repeats != std::floor(repeats) ||
          repeats > static_cast<double>(n - samples.size()))
        fail("invalid repetition count " + std::to_string(repeats));
      samples.insert(samples.end(), static_cast<std::size_t>(repeats) + 2, stored[i]);
      i += 3;
    } else {
      samples.push_back(stored[i]);
      ++i;
    }
    if (samples.size() > n)
      break;
  }
  if (samples.size() != n)
    fail("the shape decompresses to " + std::to_string(samples.size()) + " samples, not the " +
         std::to_string(n) + " of num_samples");
  double sum = 0;
  for (double &s : samples) {
    sum += s;
    s = sum;
  }
  return samples;
}

std::vector<double> compress(const std::vector<double> &samples) {
  std::vector<double> d(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i)
    d[i] = samples[i] - (i > 0 ? samples[i - 1] : 0.0);
  std::vector<double> out;
  for (std::size_t i = 0; i < d.size();) {
    std::size_t run = 1;
    while (i + run < d.size() && d[i + run] == d[i])
      ++run;
    if (run >= 2)
      out.insert(out.end(), {d[i], d[i], static_cast<double>(run - 2)});
    else
      out.push_back(d[i]);
    i += run;
  }
  if (out.size() >= samples.size())
    return samples;
  // The sums of the differences need not give the samples back to the last bit; then the
  // samples are stored plain, as the format allows for that reason.
  const std::vector<double> back =
      decompress(out, static_cast<std::int64_t>(samples.size()), true,
                 [](const std::string &what) { throw std::logic_error("compress: " + what); });
  return back == samples ? out : samples;
}

} // namespace vortiq::pulseq
