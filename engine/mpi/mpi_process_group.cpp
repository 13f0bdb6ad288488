#include "mpi/mpi_process_group.hpp"

#include "common/byte_stream.hpp"
#include "common/digest.hpp"
#include "common/errors.hpp"
#include "mpi/collectives.hpp"
#include "mpi/failure_record.hpp"
#include "mpi/input_digests.hpp"
#include "mpi/rank_watch.hpp"
#include "mpi/stop_notices.hpp"
#include "timeline/sequence_bytes.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <istream>
#include <stdexcept>
#include <unistd.h>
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

// Every rank's host name, on every rank.
std::vector<std::string> host_names(MPI_Comm comm, int size) {
  char own[MPI_MAX_PROCESSOR_NAME] = {};
  int length = 0;
  MPI_Get_processor_name(own, &length);
  std::vector<char> all(static_cast<std::size_t>(size) * MPI_MAX_PROCESSOR_NAME);
  MPI_Request request;
  MPI_Iallgather(own, MPI_MAX_PROCESSOR_NAME, MPI_CHAR, all.data(), MPI_MAX_PROCESSOR_NAME,
                 MPI_CHAR, comm, &request);
  complete(request);
  std::vector<std::string> hosts;
  for (int r = 0; r < size; ++r) {
    const char *name = all.data() + static_cast<std::size_t>(r) * MPI_MAX_PROCESSOR_NAME;
    hosts.emplace_back(name, strnlen(name, MPI_MAX_PROCESSOR_NAME));
  }
  return hosts;
}

// One line on standard error in one write.
void write_error_line(const std::string &line) {
  const std::string text = line + '\n';
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t written = ::write(STDERR_FILENO, text.data() + at, text.size() - at);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return;
    at += static_cast<std::size_t>(written);
  }
}

} // namespace

// While a simulation is under way, a lost rank's line says its signal is not saved.
class MpiProcessGroup::Simulating {
public:
  explicit Simulating(RankWatch *watch) : watch_(watch) {
    if (watch_)
      watch_->set_simulating(true);
  }
  ~Simulating() {
    if (watch_)
      watch_->set_simulating(false);
  }
  Simulating(const Simulating &) = delete;
  Simulating &operator=(const Simulating &) = delete;

private:
  RankWatch *watch_;
};

MpiProcessGroup::MpiProcessGroup(MPI_Comm world) {
  MPI_Comm_dup(world, &comm_);
  MPI_Comm_dup(world, &notice_comm_);
  MPI_Comm_rank(comm_, &rank_);
  MPI_Comm_size(comm_, &size_);
  hosts_ = host_names(comm_, size_);
  int threads = MPI_THREAD_SINGLE;
  MPI_Query_thread(&threads);
  // Every rank takes the same way, or the duplication below would wait for ever.
  threads = all_reduce(threads, MPI_INT, MPI_MIN, comm_);
  if (size_ > 1 && threads == MPI_THREAD_MULTIPLE) {
    MPI_Comm_dup(world, &watch_comm_);
    // Straight to the file: std::cerr would first flush std::cout, whose pipe mpirun may no
    // longer drain once it ends the job.
    watch_ = std::make_unique<RankWatch>(watch_comm_, hosts_,
                                         [](const std::string &line) { write_error_line(line); });
  }
}

MpiProcessGroup::~MpiProcessGroup() {
  watch_.reset();
  for (MPI_Comm *comm : {&watch_comm_, &notice_comm_, &comm_})
    if (*comm != MPI_COMM_NULL)
      MPI_Comm_free(comm);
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
  // Rank 0 digests the record it sent, the others the record of what they decoded: a rank that
  // would play anything but rank 0's timeline is found at the start.
  if (compiled) {
    sequence_digest_ = {compiled, digest_of(body)};
    return compiled;
  }
  auto decoded = std::make_shared<const CompiledSequence>(sequence_from_bytes(body));
  sequence_digest_ = {decoded, digest_of(sequence_bytes(*decoded))};
  return decoded;
}

std::uint64_t MpiProcessGroup::sequence_digest(const CompiledSequence &sequence) const {
  if (sequence_digest_.sequence.lock().get() == &sequence)
    return sequence_digest_.digest;
  return digest_of(sequence_bytes(sequence));
}

void MpiProcessGroup::require_same_inputs(const std::vector<InputDigest> &own) {
  std::string leader = leads() ? digests_record(own) : std::string();
  broadcast(leader, 0, rank_, comm_);
  std::optional<std::string> difference;
  if (!leads()) {
    try {
      difference = input_difference(own, leader, rank_, hosts_);
    } catch (const std::exception &e) {
      difference = e.what();
    }
  }
  if (const auto first = first_record(std::move(difference)))
    throw std::runtime_error(*first);
}

std::unique_ptr<Solver>
MpiProcessGroup::build_solver(const Phantom &phantom,
                              std::shared_ptr<const CompiledSequence> sequence) {
  const Simulating simulating(watch_.get());
  std::unique_ptr<Solver> solver;
  MapDigests maps;
  std::optional<std::string> failure;
  try {
    solver = std::make_unique<Solver>(phantom, std::move(sequence), IsochromatShare{rank_, size_},
                                      &maps);
  } catch (...) {
    failure = failure_record(std::current_exception());
  }
  if (const auto first = first_record(std::move(failure)))
    throw_failure(*first);
  require_same_inputs(input_digests(sequence_digest(*solver->sequence()), maps));
  return solver;
}

void MpiProcessGroup::run(Solver &solver, const RunOptions &options, RunObserver &observer) {
  const Simulating simulating(watch_.get());
  SharedRun shared;
  shared.total_isochromats =
      all_reduce<std::uint64_t>(solver.isochromat_count(), MPI_UINT64_T, MPI_SUM, comm_);
  StopNotices notices(notice_comm_, comm_, rank_, size_);
  shared.join = [this, &notices](std::vector<Signal> &signals, std::exception_ptr failure) {
    notices.settle(interruption_signal(failure));
    join_run(signals, failure);
  };
  // The command loop's observer, with the other ranks' stop notices looked at after each kernel.
  class NoticingObserver final : public RunObserver {
  public:
    NoticingObserver(RunObserver &observer, StopNotices &notices)
        : observer_(observer), notices_(notices) {}
    void info(InfoSource source, const std::string &text) override { observer_.info(source, text); }
    void progress(const RunProgress &report) override {
      notices_.poll();
      observer_.progress(report);
    }

  private:
    RunObserver &observer_;
    StopNotices &notices_;
  } noticing(observer, notices);
  solver.run(options, noticing, &shared);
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
