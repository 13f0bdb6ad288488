#pragma once
// The entries the modules export, one declaration for the module that defines each and for the
// loader in the program that calls it. Results come back through references: the functions have
// C names (found by dlsym) but C++ arguments, as module and program are built together.

#include "maps_in/nifti_volume.hpp"
#include "signal_out/ismrmrd_export.hpp"
#include "timeline/compiled_sequence.hpp"

#include <functional>
#include <string>

extern "C" {
// compile_script_sequence, in the Python runtime's module.
[[gnu::visibility("default")]] void vortiq_module_compile_script(const std::string &script_path,
                                                                 vortiq::CompiledSequence &out);
// with_ismrmrd_bytes, in the HDF5 and ISMRMRD module.
[[gnu::visibility("default")]] void
vortiq_module_ismrmrd_bytes(const vortiq::IsmrmrdScan &scan, const std::string &name,
                            const vortiq::IsmrmrdBytesUser &use);
// read_nifti, in the NIfTI module.
[[gnu::visibility("default")]] void
vortiq_module_read_nifti(const std::string &path,
                         const std::function<void(const vortiq::NiftiVolume &)> &check_header,
                         vortiq::NiftiVolume &out);
}
