// The program's definitions of the functions that live in modules: each loads its module on
// first use and calls the module's entry. Linked into the program libraries ahead of the
// static libraries, so that the linker takes these definitions and never pulls the objects
// that hold the real ones (nor, with --as-needed, their shared libraries).
#include "modules/module_entries.hpp"
#include "modules/module_loader.hpp"
#include "scripting/script_sequence.hpp"

namespace vortiq {

CompiledSequence compile_script_sequence(const std::string &script_path) {
  static const auto entry =
      module_function("python", "vortiq_module_compile_script",
                      "the Python runtime for sequence scripts", &vortiq_module_compile_script);
  CompiledSequence sequence;
  entry(script_path, sequence);
  return sequence;
}

void with_ismrmrd_bytes(const IsmrmrdScan &scan, const std::string &name,
                        const IsmrmrdBytesUser &use) {
  static const auto entry = module_function("ismrmrd", "vortiq_module_ismrmrd_bytes",
                                            "the ISMRMRD writer", &vortiq_module_ismrmrd_bytes);
  entry(scan, name, use);
}

NiftiVolume read_nifti(const std::string &path,
                       const std::function<void(const NiftiVolume &)> &check_header) {
  static const auto entry = module_function("nifti", "vortiq_module_read_nifti", "the NIfTI reader",
                                            &vortiq_module_read_nifti);
  NiftiVolume volume;
  entry(path, check_header, volume);
  return volume;
}

} // namespace vortiq
