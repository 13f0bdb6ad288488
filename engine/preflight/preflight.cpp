#include "preflight/preflight.hpp"

#include "intravoxel/intravoxel_sampling.hpp"
#include "preflight/sections.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace vortiq {
namespace preflight {

Finding &Findings::add(Finding::Kind kind, std::string topic, std::string text) {
  return list_.emplace_back(Finding{kind, std::move(topic), std::move(text), {}});
}

std::string one_line(std::string message) {
  std::replace(message.begin(), message.end(), '\n', ' ');
  return message;
}

std::string count_text(std::uint64_t count) {
  std::string digits = std::to_string(count), text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0)
      text += ',';
    text += digits[i];
  }
  return text;
}

std::string bytes_text(double bytes) {
  const char *units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (unit < 4 && bytes >= 1024.0) {
    bytes /= 1024.0;
    ++unit;
  }
  return number_text(bytes, 3) + " " + units[unit];
}

std::string duration_text(double seconds) {
  if (seconds < 1e-3)
    return number_text(seconds * 1e6, 3) + " us";
  if (seconds < 1.0)
    return number_text(seconds * 1e3, 3) + " ms";
  if (seconds < 120.0)
    return number_text(seconds, 3) + " s";
  return number_text(seconds / 60.0, 3) + " min";
}

} // namespace preflight

std::size_t PreflightReport::problems() const {
  return static_cast<std::size_t>(std::count_if(
      findings.begin(), findings.end(), [](auto &f) { return f.kind == Finding::Kind::problem; }));
}

namespace {

// What auto places inside each voxel for the sequence, and, when the run holds fewer along an
// axis than the sequence's twist needs, that axis (the line `start` prints, as a problem).
void check_intravoxel(const Phantom &phantom, const IntravoxelSampling &s,
                      preflight::Findings &findings) {
  findings.fact("intravoxel",
                "the sequence twists a voxel by up to " + twist_text(s.twist) +
                    " between RF pulses; subvoxel-dim auto places " + chosen_text(s) + " (" +
                    std::to_string(s.samples_per_turn) + " samples per turn" +
                    (s.capped ? ", capped at intravoxel-max-points " + std::to_string(s.max_points)
                              : std::string()) +
                    ")" + (phantom.subvoxel_auto ? ", as this run does" : ""));
  if (s.undersampled != 0)
    findings.problem("intravoxel", sampling_notice(phantom, s));
}

} // namespace

PreflightReport preflight_check(const PreflightInput &given) {
  using namespace preflight;
  PreflightReport report;
  Findings findings(report.findings);
  std::optional<IntravoxelSampling> sampling;
  try {
    check_geometry(given.phantom);
    if (given.sequence != nullptr)
      sampling = intravoxel_sampling(given.phantom, *given.sequence);
  } catch (const std::exception &e) {
    report.unfit = e.what();
    return report;
  }
  // The sub-voxels a run would place: under auto, those chosen for the sequence.
  const Phantom sampled = sampling ? sampled_phantom(given.phantom, *sampling) : given.phantom;
  const PreflightInput input{sampled,        given.maps,   given.maps_are_files,
                             given.sequence, given.limits, given.threads};
  const PhantomFacts phantom = check_phantom(input, findings);
  check_motion(input, phantom, findings);
  check_diffusion(input, findings);
  check_memory(phantom, input.sequence, findings);
  if (input.sequence == nullptr) {
    report.unfit = "No sequence selected: give set sequence \"file\" before check.";
    return report;
  }
  const CompiledSequence &sequence = *input.sequence;
  check_sequence(sequence, findings);
  check_fov(sequence, input.phantom, findings);
  check_intravoxel(given.phantom, *sampling, findings);
  check_channels(phantom, sequence, findings);
  check_run_time(phantom, sequence, input.threads, findings);
  check_pulseq(sequence, findings);
  check_limits(sequence, input.limits, findings);
  return report;
}

std::string report_text(const PreflightReport &report, const std::string &lead) {
  std::string text;
  std::vector<std::string> problem_topics;
  for (const Finding &finding : report.findings) {
    const bool problem = finding.kind == Finding::Kind::problem;
    text += lead + (problem ? "problem: " : "") + finding.topic + ": " + finding.text + "\n";
    for (const std::string &detail : finding.details)
      text += lead + "  " + detail + "\n";
    if (problem && std::find(problem_topics.begin(), problem_topics.end(), finding.topic) ==
                       problem_topics.end())
      problem_topics.push_back(finding.topic);
  }
  if (report.unfit)
    return text;
  const std::size_t problems = report.problems();
  if (problems == 0)
    text += lead + "no problems found\n";
  else {
    std::string topics;
    for (const std::string &topic : problem_topics)
      topics += (topics.empty() ? "" : ", ") + topic;
    text += lead + std::to_string(problems) + (problems == 1 ? " problem" : " problems") +
            " found (" + topics + ")\n";
  }
  return text;
}

} // namespace vortiq
