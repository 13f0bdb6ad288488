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
