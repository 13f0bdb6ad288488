// The ranks' agreements, run under mpirun with three ranks: a failure on one rank only (a
// missing map, a run that ends early, an interruption, a loop end) reaches every rank in the
// same form, and the signals of a run are summed on rank 0 over the samples every rank holds.
#include "common/errors.hpp"
#include "engine_run.hpp"
#include "mpi/mpi_process_group.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sstream>

namespace vortiq::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Made once MPI is up and released before it ends.
std::unique_ptr<MpiProcessGroup> the_group;
MpiProcessGroup &group() { return *the_group; }

TEST(MpiAgreement, TheLowestRankWithARecordSpeaksForAll) {
  MpiProcessGroup &g = group();
  ASSERT_GE(g.size(), 2);
  EXPECT_EQ(g.first_record(std::nullopt), std::nullopt);
  const auto record =
      g.first_record(g.rank() >= 1 ? std::optional<std::string>("rank " + std::to_string(g.rank()))
                                   : std::nullopt);
  EXPECT_EQ(record, "rank 1");
  const auto end =
      g.agree(g.rank() == g.size() - 1 ? std::optional<LoopEnd>({1, "boom"}) : std::nullopt);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->status, 1);
  EXPECT_EQ(end->message, "boom");
  const auto quit = g.agree(LoopEnd{0, std::nullopt});
  ASSERT_TRUE(quit.has_value());
  EXPECT_EQ(quit->message, std::nullopt);
}

// A 4 x 4 phantom whose pd, t1 and t2 are one map of ones in `dir`, each rank's own.
Phantom small_phantom(const TempDir &dir) {
  Phantom phantom;
  phantom.dim = {4, 4, 1};
  for (MapFile *map : {&phantom.pd, &phantom.t1, &phantom.t2})
    map->fileName = dir.file("map.raw");
  write_floats(phantom.pd.fileName, std::vector<float>(16, 1.0f));
  return phantom;
}

TEST(MpiAgreement, AMapMissingOnOneRankFailsTheStartOnEveryRank) {
  MpiProcessGroup &g = group();
  TempDir dir;
  Phantom phantom = small_phantom(dir);
  if (g.rank() == g.size() - 1)
    phantom.t2.fileName = dir.file("missing t2.raw");
  const auto sequence = SequenceBuilder().build();
  const std::string expected = "Failed to read file:\"" + dir.file("missing t2.raw") + "\".";
  try {
    g.build_solver(phantom, sequence);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error &e) {
    // Every rank holds its own temporary directory: the last rank's name is reported.
    EXPECT_THAT(e.what(), HasSubstr("Failed to read file:\""));
    EXPECT_THAT(e.what(), HasSubstr("missing t2.raw"));
    if (g.rank() == g.size() - 1) {
      EXPECT_THAT(e.what(), HasSubstr(expected));
    }
  }
  phantom.t2.fileName = phantom.t1.fileName;
  const auto solver = g.build_solver(phantom, sequence);
  // 16 points make one block, which falls to the last share.
  EXPECT_EQ(solver->isochromat_count(), g.rank() == g.size() - 1 ? 256u : 0u);
}

// Each rank reads its own copy of the maps (its own temporary directory): equal copies pass, and
// a copy that differs on the last rank only fails the start on every rank, naming it.
TEST(MpiAgreement, AMapThatDiffersOnOneRankFailsTheStartOnEveryRank) {
  MpiProcessGroup &g = group();
  TempDir dir;
  Phantom phantom = small_phantom(dir);
  phantom.b0.fileName = dir.file("b0.raw");
  std::vector<float> b0(16, 0.0f);
  write_floats(phantom.b0.fileName, b0);
  const auto sequence = SequenceBuilder().build();
  EXPECT_NO_THROW(g.build_solver(phantom, sequence));
  if (g.rank() == g.size() - 1) {
    b0[5] = 1.0f;
    write_floats(phantom.b0.fileName, b0);
  }
  const std::string host = "\"" + g.hosts()[0] + "\"";
  try {
    g.build_solver(phantom, sequence);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error &e) {
    EXPECT_THAT(e.what(), HasSubstr("b0.raw\" differs between rank 0 on host " + host +
                                    " and rank " + std::to_string(g.size() - 1) + " on host \""));
  }
}

IsochromatSet rank_set(int rank) {
  return make_isochromats(300 + 50 * rank, 2, [rank](std::size_t i, IsochromatSet &s) {
    s.b0[i] = 1e-4f * static_cast<float>((i + rank) % 13);
    s.gx[i] = 1e-3f * static_cast<float>(i % 17);
    s.b1_minus[1].gain[i] = 0.5f;
  });
}

// The reference: every rank's own run of the complete timeline, summed in double on rank 0.
std::vector<Signal> summed_reference(const std::shared_ptr<const CompiledSequence> &sequence) {
  Solver alone(rank_set(group().rank()), sequence);
  InfoText out;
  alone.run({}, out);
  std::vector<Signal> sums = alone.signals();
  for (Signal &s : sums)
    MPI_Allreduce(MPI_IN_PLACE, s.data(), static_cast<int>(2 * s.size()), MPI_DOUBLE, MPI_SUM,
                  MPI_COMM_WORLD);
  return sums;
}

void expect_sum_of_prefix(const std::vector<Signal> &got, const std::vector<Signal> &reference,
                          std::size_t samples) {
  ASSERT_EQ(got.size(), reference.size());
  for (std::size_t c = 0; c < got.size(); ++c) {
    ASSERT_EQ(got[c].size(), samples);
    for (std::size_t k = 0; k < samples; ++k) {
      // Both are sums of the same three double terms, in orders that may differ.
      const double bound = 4e-16 * std::abs(reference[c][k]) + 1e-300;
      EXPECT_NEAR(got[c][k].real(), reference[c][k].real(), bound) << c << " " << k;
      EXPECT_NEAR(got[c][k].imag(), reference[c][k].imag(), bound) << c << " " << k;
    }
  }
}

TEST(MpiRun, SignalsAreSummedOnRankZeroAndTheCountIsTheTotal) {
  MpiProcessGroup &g = group();
  SequenceBuilder b;
  b.hard_pulse(0, 1, 10, 1).adc(20, 5, 1).hard_pulse(40, 0.5, 10, 1).adc(60, 3, 2);
  const auto sequence = b.build();
  const auto reference = summed_reference(sequence);
  Solver solver(rank_set(g.rank()), sequence);
  InfoText out;
  g.run(solver, {}, out);
  std::size_t total = 0;
  for (int r = 0; r < g.size(); ++r)
    total += rank_set(r).size();
  EXPECT_THAT(out.str(), HasSubstr("info number of isochromats: " + std::to_string(total) + "\n"));
  EXPECT_THAT(out.str(), HasSubstr("info simulation finished.\n"));
  if (g.rank() == 0)
    expect_sum_of_prefix(solver.signals(), reference, 8);
}

// A timeline that fails on one rank only (its walker meets a negative point count after the
// first window) ends the run on every rank with that rank's message; rank 0 keeps the sum of
// the samples every rank acquired, and the failure counts those.
TEST(MpiRun, AFailureOnOneRankEndsTheRunOnEveryRank) {
  MpiProcessGroup &g = group();
  const int failing = g.size() - 1;
  SequenceBuilder complete, broken;
  complete.hard_pulse(0, 1, 10, 1).adc(20, 4, 1).info(30, "between").adc(200, 4, 1);
  broken.hard_pulse(0, 1, 10, 1).adc(20, 4, 1).info(30, "between").adc(100, -1, 1).adc(200, 4, 1);
  const auto reference = summed_reference(complete.build());
  Solver solver(rank_set(g.rank()), g.rank() == failing ? broken.build() : complete.build());
  InfoText out;
  try {
    g.run(solver, {}, out);
    ADD_FAILURE() << "no failure";
  } catch (const RunFailed &e) {
    EXPECT_STREQ(e.what(), "Acquisition at 100 us has a negative number of points: -1.");
    EXPECT_EQ(e.samples_held, 4u);
    EXPECT_EQ(e.samples_expected, 8u);
  }
  EXPECT_THAT(out.str(), Not(HasSubstr("finished")));
  if (g.rank() == 0)
    expect_sum_of_prefix(solver.signals(), reference, 4);
}

TEST(MpiRun, AnInterruptionOnOneRankInterruptsEveryRank) {
  MpiProcessGroup &g = group();
  std::vector<Signal> signals(1, Signal(3, {1.0, 2.0}));
  const std::exception_ptr own =
      g.rank() == 1
          ? std::make_exception_ptr(Interrupted("Simulation interrupted by SIGTERM.", SIGTERM))
          : nullptr;
  try {
    g.join_run(signals, own);
    ADD_FAILURE() << "no interruption";
  } catch (const Interrupted &e) {
    EXPECT_STREQ(e.what(), "Simulation interrupted by SIGTERM.");
    EXPECT_EQ(e.signal_number, SIGTERM);
  }
  EXPECT_EQ(signals[0][2], std::complex<double>(1.0, 2.0)); // nothing summed
}

} // namespace
} // namespace vortiq::testing

// Every rank runs every test; the job fails when any rank fails.
int main(int argc, char **argv) {
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_MULTIPLE, &provided); // as vortiq-mpi: with its watch
  ::testing::InitGoogleTest(&argc, argv);
  vortiq::testing::the_group = std::make_unique<vortiq::MpiProcessGroup>();
  int failed = RUN_ALL_TESTS();
  MPI_Allreduce(MPI_IN_PLACE, &failed, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  vortiq::testing::the_group.reset();
  MPI_Finalize();
  return failed;
}
