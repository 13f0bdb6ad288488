// The `vortiq._core` extension: thin bindings over the engine libraries for the `vortiq`
// package. Phantoms come from numpy arrays or from a command file, sequences from the `tamsel`
// module recording in this very runtime, and a simulation runs the engine's own solver with the
// interpreter lock released.

#include "bindings.hpp"

#include "common/errors.hpp"

#include <exception>

PYBIND11_MODULE(_core, m) {
  using namespace vortiq;
  m.doc() = "Bindings of the vortiq engine; use the vortiq package instead.";

  pybind11::register_exception_translator([](std::exception_ptr error) {
    try {
      if (error)
        std::rethrow_exception(error);
    } catch (const Interrupted &) {
      PyErr_SetNone(PyExc_KeyboardInterrupt);
    }
  });

  bindings::define_sequences(m);
  bindings::define_phantoms(m);
  bindings::define_motion(m);
  bindings::define_runs(m);
  bindings::define_reconstruction(m);
}
