#include "mpi/mpi_process_group.hpp"

#include "common/byte_stream.hpp"
#include "common/errors.hpp"
#include "mpi/collectives.hpp"
#include "mpi/failure_record.hpp"
#include "mpi/stop_notices.hpp"
#include "timeline/sequence_bytes.hpp"

#include <cstdint>
#include <istream>
#include <stdexcept>
#include <vector>

namespace vortiq {

namespace {

// What rank 0 sends for each line: the prepared line, the end of input, or a failed preparation
// (rank 0 reports its own error; the others fail silently and agree on rank 0's).
enum class LineKind : char { line = 'L', end = 'E', failed = 'F' };

// What rank 0 sends for `set sequence`: the compiled timeline or the failure.
enum class CompileKind : char { sequence = 'S', failed = 'F' };

struct FailedElsewhere : std::runtime_error {
  FailedElsewhere() : std::runtime_error("") {}
};

std::string loop_end_record(const LoopEnd &end) {
  ByteWriter w;
  w.number<std::int32_t>(end.status);
  w.number<std::uint8_t>(end.message.has_value());
  w.text(end.message.value_or(""));
  return w.take();
}

LoopEnd loop_end_from(std::string_view record) {
  ByteReader r(record, "loop end record");
  LoopEnd end;
  end.status = r.number<std::int32_t>();
  const bool has_message = r.number<std::uint8_t>() != 0;
  std::string message = r.text();
  if (has_message)
    end.message = std::move(message);
  r.finish();
  return end;
}

} // namespace

MpiProcessGroup::MpiProcessGroup(MPI_Comm world) {
  MPI_Comm_dup(world, &comm_);
  MPI_Comm_dup(world, &notice_comm_);
  MPI_Comm_rank(comm_, &rank_);
  MPI_Comm_size(comm_, &size_);
}

MpiProcessGroup::~MpiProcessGroup() {
  if (notice_comm_ != MPI_COMM_NULL)
    MPI_Comm_free(&notice_comm_);
  if (comm_ != MPI_COMM_NULL)
    MPI_Comm_free(&comm_);
}

std::optional<std::string> MpiProcessGroup::first_record(std::optional<std::string> own) {
  const int first = all_reduce(own ? rank_ : size_, MPI_INT, MPI_MIN, comm_);
  if (first == size_)
    return std::nullopt;
  std::string record = own ? std::move(*own) : std::string();
  broadcast(record, first, rank_, comm_);
  return record;
}

bool MpiProcessGroup::next_line(std::istream &in, std::string &line,
                                const std::function<void(std::string &)> &prepare) {
  std::string message;
  if (leads()) {
    std::exception_ptr failure;
    if (!ProcessGroup::next_line(in, line, [&](std::string &text) {
          try {
            prepare(text);
          } catch (...) {
            failure = std::current_exception();
          }
        })) {
      message.push_back(static_cast<char>(LineKind::end));
    } else if (failure) {
      message.push_back(static_cast<char>(LineKind::failed));
    } else {
      message.push_back(static_cast<char>(LineKind::line));
      message += line;
    }
    broadcast(message, 0, rank_, comm_);
    if (failure)
      std::rethrow_exception(failure);
    return static_cast<LineKind>(message[0]) == LineKind::line;
  }
  broadcast(message, 0, rank_, comm_);
  switch (static_cast<LineKind>(message.at(0))) {
  case LineKind::line:
    line.assign(message, 1);
    return true;
  case LineKind::end:
    return false;
  default:
    throw FailedElsewhere();
  }
}

std::shared_ptr<const CompiledSequence> MpiProcessGroup::compile(const std::string &script_path) {
  std::shared_ptr<const CompiledSequence> compiled;
  std::optional<std::string> record;
  if (leads()) {
    try {
      compiled = ProcessGroup::compile(script_path);
      record = static_cast<char>(CompileKind::sequence) + sequence_bytes(*compiled);
    } catch (...) {
      record = static_cast<char>(CompileKind::failed) + failure_record(std::current_exception());
    }
  }
  record = first_record(std::move(record));
  const std::string_view body = std::string_view(*record).substr(1);
  if (static_cast<CompileKind>(record->at(0)) == CompileKind::failed)
    throw_failure(body);
  return compiled ? compiled : std::make_shared<const CompiledSequence>(sequence_from_bytes(body));
}

std::unique_ptr<Solver>
MpiProcessGroup::build_solver(const Phantom &phantom,
                              std::shared_ptr<const CompiledSequence> sequence) {
  std::unique_ptr<Solver> solver;
  std::optional<std::string> failure;
  try {
    solver = std::make_unique<Solver>(phantom, std::move(sequence), IsochromatShare{rank_, size_});
  } catch (...) {
    failure = failure_record(std::current_exception());
  }
  if (const auto first = first_record(std::move(failure)))
    throw_failure(*first);
  return solver;
}

void MpiProcessGroup::run(Solver &solver, std::ostream &out, const ProgressListener &progress) {
  SharedRun shared;
  shared.total_isochromats =
      all_reduce<std::uint64_t>(solver.isochromat_count(), MPI_UINT64_T, MPI_SUM, comm_);
  StopNotices notices(notice_comm_, comm_, rank_, size_);
  shared.join = [this, &notices](std::vector<Signal> &signals, std::exception_ptr failure) {
    notices.settle(interruption_signal(failure));
    join_run(signals, failure);
  };
  solver.run(
      out,
      [&notices, &progress](const RunProgress &report) {
        notices.poll();
        if (progress)
          progress(report);
      },
      &shared);
}

void MpiProcessGroup::join_run(std::vector<Signal> &signals, std::exception_ptr failure) {
  std::optional<std::string> own;
  if (failure)
    own = failure_record(failure);
  const auto first = first_record(std::move(own));
  if (first && is_interruption(*first))
    throw_failure(*first); // the process ends: no signal to keep
  // Every rank holds a prefix of the same acquisitions; the common prefix is complete.
  const auto held = all_reduce<std::uint64_t>(signals.empty() ? 0 : signals.front().size(),
                                              MPI_UINT64_T, MPI_MIN, comm_);
  for (Signal &signal : signals) {
    signal.resize(static_cast<std::size_t>(held));
    sum_to_leader(signal, rank_, comm_);
  }
  if (!first)
    return;
  try {
    throw_failure(*first);
  } catch (const RunFailed &e) {
    throw RunFailed(e.what(), held, e.samples_expected);
  }
}

std::optional<LoopEnd> MpiProcessGroup::agree(std::optional<LoopEnd> own) {
  std::optional<std::string> record;
  if (own)
    record = loop_end_record(*own);
  const auto first = first_record(std::move(record));
  if (!first)
    return std::nullopt;
  return loop_end_from(*first);
}

} // namespace vortiq
