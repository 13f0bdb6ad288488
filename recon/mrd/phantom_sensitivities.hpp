#pragma once
// The receive maps of a simulated phantom as the coil sensitivities its MRD images carry, for
// combining the coils of a simulated scan with what is known of them.

#include "phantom/isochromat_set.hpp"
#include "phantom/phantom.hpp"
#include "recon/mrd/coil_combination.hpp"

namespace recon {

// Every receive channel's (gain, phase) map of `maps` on the grid of `geometry` (`set dim`,
// `set actual-dim`), as the MRD sign convention shows it. Map reading errors pass through.
SensitivityMaps phantom_sensitivities(const vortiq::Phantom &geometry,
                                      const vortiq::MapSource &maps);

} // namespace recon
