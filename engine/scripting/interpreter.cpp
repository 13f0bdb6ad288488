#include "scripting/interpreter.hpp"

#include "scripting/module.hpp"

#include "common/regular_file.hpp"

#include <pybind11/embed.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <stdexcept>

namespace py = pybind11;

namespace vortiq {
namespace {

tamsel::CompletedSequence &completed() {
  static tamsel::CompletedSequence holder;
  return holder;
}

void sequence_sink(const tamsel::Sequence &sequence) { completed().receive(sequence); }

// The dispositions of the signals that Python's start-up changes (it raises KeyboardInterrupt
// on SIGINT and ignores SIGPIPE and SIGXFSZ).
class SignalDispositions {
public:
  static SignalDispositions current() {
    SignalDispositions dispositions;
    for (std::size_t i = 0; i < handled_signals.size(); ++i)
      sigaction(handled_signals[i], nullptr, &dispositions.actions_[i]);
    return dispositions;
  }
  void install() const {
    for (std::size_t i = 0; i < handled_signals.size(); ++i)
      sigaction(handled_signals[i], &actions_[i], nullptr);
  }

private:
  static constexpr std::array<int, 3> handled_signals = {SIGINT, SIGPIPE, SIGXFSZ};
  std::array<struct sigaction, 3> actions_{};
};

// The interpreter guard and the one global namespace, created by the first script run and
// destroyed at process exit, which finalises the runtime. Python's signal handlers are installed
// at start-up but only take effect while a script runs: between scripts the engine keeps the
// dispositions it had, so an interrupt at the command prompt ends it as usual instead of being
// held back for the next script.
class Runtime {
public:
  Runtime() : python_signals_(SignalDispositions::current()) {
    engine_signals_.install();
    py::module_::import("sys").attr("path").attr("append")(".");
    globals_ = py::globals(); // no Python code runs now, so this is __main__'s dictionary
  }

  py::dict &globals() { return globals_; }
  const SignalDispositions &python_signals() const { return python_signals_; }

private:
  SignalDispositions engine_signals_ = SignalDispositions::current();
  // Signal handlers installed; no program folder put on the module path (that would also leave
  // `sys` and `os` imported into the scripts' namespace): "." is appended instead.
  py::scoped_interpreter guard_{true, 0, nullptr, false};
  SignalDispositions python_signals_;
  py::dict globals_; // released before the guard finalises the runtime
};

Runtime &runtime() {
  static Runtime instance;
  return instance;
}

class PythonSignalScope {
public:
  explicit PythonSignalScope(const SignalDispositions &python)
      : outside_(SignalDispositions::current()) {
    python.install();
  }
  ~PythonSignalScope() { outside_.install(); }
  PythonSignalScope(const PythonSignalScope &) = delete;
  PythonSignalScope &operator=(const PythonSignalScope &) = delete;

private:
  SignalDispositions outside_;
};

// Makes the script's folder the working directory for the scope (a bare file name leaves it)
// and puts the engine's own working directory back afterwards in every case: a script may
// change it itself (os.chdir), and maps, saves and "vortiq.ini" must not follow it.
class ScriptFolder {
public:
  explicit ScriptFolder(const std::string &script_path) : saved_(std::filesystem::current_path()) {
    const std::filesystem::path folder = std::filesystem::path(script_path).parent_path();
    if (!folder.empty())
      std::filesystem::current_path(folder);
  }
  void restore() {
    if (!restored_) {
      restored_ = true;
      std::filesystem::current_path(saved_);
    }
  }
  ~ScriptFolder() {
    std::error_code ignored; // already failing: the script's error is the one to report
    if (!restored_)
      std::filesystem::current_path(saved_, ignored);
  }
  ScriptFolder(const ScriptFolder &) = delete;
  ScriptFolder &operator=(const ScriptFolder &) = delete;

private:
  std::filesystem::path saved_;
  bool restored_ = false;
};

// Far beyond any hand-written or generated script; a larger file is a mistake (a data file
// given as the script) that would only fill memory.
constexpr std::uint64_t max_script_bytes = std::uint64_t{64} << 20;

[[noreturn]] void reject_unreadable(const std::string &path, const std::string &reason = {}) {
  throw std::runtime_error("tamsel runtime error occurred. Failed to read file:\"" + path + "\"." +
                           (reason.empty() ? "" : " " + reason));
}

// The script's lines, each ended by one line feed whatever terminator it had (CR-LF included).
// Only a regular file of sane size is read, and a NUL byte is refused: the compiler would stop
// reading the text there and silently drop the rest of the script.
std::string read_script(const std::string &path) {
  RegularFile file(path);
  if (!file.opened())
    throw std::runtime_error("tamsel runtime error occurred. " + file.failure(path));
  if (file.size() > max_script_bytes)
    reject_unreadable(path, "It holds " + std::to_string(file.size()) + " bytes, more than the " +
                                std::to_string(max_script_bytes >> 20) +
                                " MiB a sequence script may hold.");
  std::string bytes(static_cast<std::size_t>(file.size()), '\0');
  if (!file.read_exactly(bytes.data(), bytes.size()))
    reject_unreadable(path);
  if (const std::size_t nul = bytes.find('\0'); nul != std::string::npos)
    reject_unreadable(
        path,
        "It holds a NUL byte in line " +
            std::to_string(1 + std::count(bytes.begin(),
                                          bytes.begin() + static_cast<std::ptrdiff_t>(nul), '\n')) +
            ".");
  std::string text;
  text.reserve(bytes.size() + 1);
  for (std::size_t begin = 0; begin < bytes.size();) {
    std::size_t end = bytes.find('\n', begin);
    const std::size_t next = end == std::string::npos ? bytes.size() : end + 1;
    end = end == std::string::npos ? bytes.size() : end;
    if (end > begin && bytes[end - 1] == '\r')
      --end;
    text.append(bytes, begin, end - begin).push_back('\n');
    begin = next;
  }
  return text;
}

// Writes out what the script printed, so that it appears before the engine's next line.
void flush_python_streams() {
  for (const char *name : {"stdout", "stderr"}) {
    PyObject *stream = PySys_GetObject(name); // borrowed
    if (stream == nullptr || stream == Py_None)
      continue;
    PyObject *result = PyObject_CallMethod(stream, "flush", nullptr);
    if (result == nullptr)
      PyErr_Clear();
    Py_XDECREF(result);
  }
}

// Runs the script's text as a module compiled under the script's own path, so that messages and
// tracebacks name the file and its own line numbers (py::exec would report "<string>" and count
// the coding line it prepends).
void execute(const std::string &text, const std::string &script_path, Runtime &python) {
  try {
    PythonSignalScope signals(python.python_signals());
    const py::object code = py::reinterpret_steal<py::object>(
        Py_CompileString(text.c_str(), script_path.c_str(), Py_file_input));
    if (!code)
      throw py::error_already_set();
    const py::object result = py::reinterpret_steal<py::object>(
        PyEval_EvalCode(code.ptr(), python.globals().ptr(), python.globals().ptr()));
    if (!result)
      throw py::error_already_set();
    if (PyErr_CheckSignals() != 0) // an interrupt that arrived after the last statement
      throw py::error_already_set();
  } catch (py::error_already_set &error) {
    std::string message = error.what();
    flush_python_streams();
    throw std::runtime_error(message);
  }
  flush_python_streams();
}

} // namespace

const tamsel::Sequence &run_sequence_script(const std::string &script_path) {
  Runtime &python = runtime();
  const std::string text = read_script(script_path);
  ScriptFolder folder(script_path);
  struct RunningScript {
    explicit RunningScript(const std::string &path) { tamsel::set_running_script(path); }
    ~RunningScript() { tamsel::set_running_script(""); }
  } running(script_path);
  execute(text, script_path, python);
  folder.restore();
  return completed().sequence;
}

bool sequence_completed() { return completed().received != 0; }

} // namespace vortiq

PYBIND11_EMBEDDED_MODULE(tamsel, module) {
  vortiq::tamsel::define_module(module, &vortiq::sequence_sink);
}
