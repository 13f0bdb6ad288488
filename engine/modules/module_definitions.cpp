// The modules' entries: each forwards to the function it stands for, in the module that links
// that function's library (CMakeLists.txt builds one module per function from this file).
#include "modules/module_entries.hpp"
#include "scripting/script_sequence.hpp"

#if defined(VORTIQ_MODULE_PYTHON)
void vortiq_module_compile_script(const std::string &script_path, vortiq::CompiledSequence &out) {
  out = vortiq::compile_script_sequence(script_path);
}
#elif defined(VORTIQ_MODULE_ISMRMRD)
void vortiq_module_ismrmrd_bytes(const vortiq::IsmrmrdScan &scan, const std::string &name,
                                 const vortiq::IsmrmrdBytesUser &use) {
  vortiq::with_ismrmrd_bytes(scan, name, use);
}
#elif defined(VORTIQ_MODULE_NIFTI)
void vortiq_module_read_nifti(const std::string &path,
                              const std::function<void(const vortiq::NiftiVolume &)> &check_header,
                              vortiq::NiftiVolume &out) {
  out = vortiq::read_nifti(path, check_header);
}
#endif
