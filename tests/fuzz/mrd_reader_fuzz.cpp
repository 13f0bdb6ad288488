// MRD files on arbitrary bytes: the HDF5 image read in memory (header, acquisitions and their
// records checked), then the plan of the images a reconstruction would make of it, which finds
// every inconsistency between the header and the acquisitions. The reconstruction itself runs on
// what the plan accepts when it is small.
#include "recon/mrd/image_layout.hpp"
#include "recon/mrd/mrd_reader.hpp"
#include "recon/mrd/mrd_reconstruction.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

// HDF5 1.10 leaves a few of its own objects unfreed on some error paths through damaged files
// (stacks entirely inside libhdf5): not the kit's to free, and not what this target looks for.
extern "C" const char *__lsan_default_suppressions() { return "leak:libhdf5\n"; }

// HDF5 sizes its buffers by what the file states (a damaged group's heap can claim 40 GB) and
// fails cleanly when an allocation fails: as on a machine without that memory, allocations
// beyond 2 GiB fail here instead of ending the run.
extern "C" const char *__asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=2048";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  try {
    const recon::MrdScan scan = recon::read_mrd_image(std::span(data, size), "fuzz.h5");
    const recon::ImageLayout layout = recon::plan_images(scan);
    const auto cells = static_cast<double>(layout.transform[0]) * layout.transform[1] *
                       layout.transform[2] * layout.coils * layout.frames();
    if (cells <= 1 << 16) {
      recon::ReconOptions options;
      options.threads = 1;
      options.gridding.density_iterations = 2;
      (void)recon::reconstruct_mrd(scan, options);
    }
  } catch (const std::runtime_error &) {
    // A clear refusal is a valid answer to a malformed file.
  }
  return 0;
}
