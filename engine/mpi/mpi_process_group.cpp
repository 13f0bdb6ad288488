#include "mpi/mpi_process_group.hpp"

#include "common/byte_stream.hpp"
#include "common/errors.hpp"
#include "timeline/sequence_bytes.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <istream>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vortiq {

namespace {

// Waits for a non-blocking call, sleeping between polls once it takes a while: ranks that wait
// (for the next line of a slow host, for slower ranks at the end of a run) leave their cores to
// the ranks still working instead of spinning on them.
void complete(MPI_Request &request) {
  constexpr int busy_polls = 2000;
  for (int polls = 0;; ++polls) {
    int done = 0;
    MPI_Test(&request, &done, MPI_STATUS_IGNORE);
    if (done)
      return;
    if (polls >= busy_polls)
      std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

// Counts per MPI call stay within int; 2^28 elements is 2 GiB of doubles.
constexpr std::size_t chunk_elements = std::size_t{1} << 28;

template <class T> T all_reduce(T value, MPI_Datatype type, MPI_Op op, MPI_Comm comm) {
  T result{};
  MPI_Request request;
  MPI_Iallreduce(&value, &result, 1, type, op, comm, &request);
  complete(request);
  return result;
}

void broadcast(std::string &bytes, int root, int rank, MPI_Comm comm) {
  std::uint64_t size = bytes.size();
  MPI_Request request;
  MPI_Ibcast(&size, 1, MPI_UINT64_T, root, comm, &request);
  complete(request);
  if (rank != root)
    bytes.resize(static_cast<std::size_t>(size));
  for (std::size_t at = 0; at < bytes.size(); at += chunk_elements) {
    const int count = static_cast<int>(std::min(chunk_elements, bytes.size() - at));
    MPI_Ibcast(bytes.data() + at, count, MPI_CHAR, root, comm, &request);
    complete(request);
  }
}

// Sums every rank's samples into rank 0's, in double precision.
void sum_to_leader(Signal &signal, int rank, MPI_Comm comm) {
  auto *values = reinterpret_cast<double *>(signal.data()); // std::complex<double> is two doubles
  const std::size_t doubles = signal.size() * 2;
  for (std::size_t at = 0; at < doubles; at += chunk_elements) {
    const int count = static_cast<int>(std::min(chunk_elements, doubles - at));
    MPI_Request request;
    MPI_Ireduce(rank == 0 ? MPI_IN_PLACE : values + at, values + at, count, MPI_DOUBLE, MPI_SUM, 0,
                comm, &request);
    complete(request);
  }
}

// A failure as a record, so that every rank can throw the one that happened on another.
enum class FailureKind : std::uint8_t { error, out_of_memory, run_failed, interrupted };

std::string failure_record(std::exception_ptr failure) {
  ByteWriter w;
  try {
    std::rethrow_exception(failure);
  } catch (const Interrupted &e) {
    w.number(static_cast<std::uint8_t>(FailureKind::interrupted));
    w.number<std::int32_t>(e.signal_number);
    w.text(e.what());
  } catch (const RunFailed &e) {
    w.number(static_cast<std::uint8_t>(FailureKind::run_failed));
    w.number(e.samples_held);
    w.number(e.samples_expected);
    w.text(e.what());
  } catch (const std::bad_alloc &) {
    w.number(static_cast<std::uint8_t>(FailureKind::out_of_memory));
  } catch (const std::exception &e) {
    w.number(static_cast<std::uint8_t>(FailureKind::error));
    w.text(e.what());
  } catch (...) {
    w.number(static_cast<std::uint8_t>(FailureKind::error));
    w.text("Unknown failure.");
  }
  return w.take();
}

[[noreturn]] void throw_failure(std::string_view record) {
  ByteReader r(record, "failure record");
  switch (static_cast<FailureKind>(r.number<std::uint8_t>())) {
  case FailureKind::interrupted: {
    const auto signal_number = r.number<std::int32_t>();
    throw Interrupted(r.text(), signal_number);
  }
  case FailureKind::run_failed: {
    const auto held = r.number<std::uint64_t>(), expected = r.number<std::uint64_t>();
    throw RunFailed(r.text(), held, expected);
  }
  case FailureKind::out_of_memory:
    throw std::bad_alloc();
  case FailureKind::error:
    throw std::runtime_error(r.text());
  }
  throw std::runtime_error("Damaged failure record.");
}

bool is_interruption(std::string_view record) {
  return !record.empty() && static_cast<FailureKind>(record[0]) == FailureKind::interrupted;
}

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

int interruption_signal(std::exception_ptr failure) {
  if (!failure)
    return 0;
  try {
    std::rethrow_exception(failure);
  } catch (const Interrupted &e) {
    return e.signal_number;
  } catch (...) {
    return 0;
  }
}

} // namespace

// During a run, a rank that a signal stopped tells every other rank, which then stop as if the
// signal had reached them too (they raise it in themselves). So a signal that reaches one rank
// only (one process killed, one node signalled by a batch system) stops the whole job at once
// instead of when the other ranks' shares are done. Notices travel on their own communicator;
// every notice sent is received before the run's end, so none is left for a later run.
class MpiProcessGroup::StopNotices {
public:
  StopNotices(MPI_Comm comm, MPI_Comm collective, int rank, int size)
      : comm_(comm), collective_(collective), rank_(rank), size_(size) {
    MPI_Irecv(&received_signal_, 1, MPI_INT, MPI_ANY_SOURCE, tag, comm_, &receive_);
  }
  ~StopNotices() {
    if (receive_ != MPI_REQUEST_NULL) { // the run ended without its join
      MPI_Cancel(&receive_);
      MPI_Wait(&receive_, MPI_STATUS_IGNORE);
    }
  }
  StopNotices(const StopNotices &) = delete;
  StopNotices &operator=(const StopNotices &) = delete;

  // After each kernel: a notice that arrived stops this rank's run like the signal would.
  void poll() {
    if (receive_ == MPI_REQUEST_NULL)
      return;
    int done = 0;
    MPI_Test(&receive_, &done, MPI_STATUS_IGNORE);
    if (done)
      std::raise(received_signal_);
  }

  // At the end of the run, on every rank: sends this rank's notice (signal 0: it was not
  // stopped by one) and takes in every notice addressed to it.
  void settle(int own_signal) {
    own_signal_ = own_signal;
    std::vector<MPI_Request> sends;
    if (own_signal != 0)
      for (int r = 0; r < size_; ++r)
        if (r != rank_) {
          sends.emplace_back();
          MPI_Isend(&own_signal_, 1, MPI_INT, r, tag, comm_, &sends.back());
        }
    const int senders = all_reduce(own_signal != 0 ? 1 : 0, MPI_INT, MPI_SUM, collective_);
    int awaited = senders - (own_signal != 0 ? 1 : 0);
    if (receive_ == MPI_REQUEST_NULL) {
      --awaited; // poll took one in
    } else if (awaited == 0) {
      MPI_Cancel(&receive_);
      MPI_Wait(&receive_, MPI_STATUS_IGNORE);
    } else {
      complete(receive_);
      --awaited;
    }
    receive_ = MPI_REQUEST_NULL;
    for (; awaited > 0; --awaited) {
      MPI_Request request;
      MPI_Irecv(&received_signal_, 1, MPI_INT, MPI_ANY_SOURCE, tag, comm_, &request);
      complete(request);
    }
    for (MPI_Request &request : sends)
      complete(request);
  }

private:
  static constexpr int tag = 1;
  MPI_Comm comm_, collective_;
  int rank_, size_;
  int received_signal_ = 0;
  int own_signal_ = 0;
  MPI_Request receive_ = MPI_REQUEST_NULL;
};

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
