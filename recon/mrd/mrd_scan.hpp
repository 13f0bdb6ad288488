#pragma once
// An MRD (ISMRMRD) dataset in memory: its header and its acquisitions in file order, as a file
// holds them or as the engine's export makes them for a simulated signal. The reconstruction
// reads this, whatever it came from.

#include <ismrmrd/ismrmrd.h>
#include <ismrmrd/xml.h>

#include <string>
#include <vector>

namespace recon {

struct MrdScan {
  ISMRMRD::IsmrmrdHeader header;
  std::vector<ISMRMRD::Acquisition> acquisitions;
  std::string origin; // what the messages call it: the file's path in double quotes, ...
};

} // namespace recon
