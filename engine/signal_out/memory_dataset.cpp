#include "signal_out/memory_dataset.hpp"

#include <hdf5.h>
#include <ismrmrd/dataset.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace vortiq {
namespace {

// The C record of a library acquisition, for the C interface that takes any file.
struct AcquisitionRecord : ISMRMRD::Acquisition {
  static const ISMRMRD::ISMRMRD_Acquisition *of(const ISMRMRD::Acquisition &a) {
    return &(a.*(&AcquisitionRecord::acq));
  }
};

// The library reports every failure, and the HDF5 error stack under it, through this handler,
// which by default prints each line on standard error; the reason is taken from its error
// stack instead.
void keep_quiet(const char *, int, const char *, int, const char *) {}

[[noreturn]] void library_failure(const char *what) {
  std::string reason;
  char *message = nullptr;
  while (ISMRMRD::ismrmrd_pop_error(nullptr, nullptr, nullptr, nullptr, &message))
    if (reason.empty() && message != nullptr)
      reason = message;
  throw std::runtime_error(std::string("The ISMRMRD library could not ") + what +
                           (reason.empty() ? "." : ": " + reason));
}

[[noreturn]] void hdf5_failure(const char *what) {
  throw std::runtime_error(std::string("HDF5 could not ") + what + " in memory.");
}

// Where the core driver keeps the file: it allocates through these, so the bytes can be
// written from there without a copy.
struct Image {
  void *memory = nullptr;
  std::size_t size = 0;
};

void *image_malloc(std::size_t size, H5FD_file_image_op_t, void *udata) {
  auto *image = static_cast<Image *>(udata);
  image->memory = std::malloc(size);
  image->size = image->memory != nullptr ? size : 0;
  return image->memory;
}

void *image_memcpy(void *to, const void *from, std::size_t size, H5FD_file_image_op_t, void *) {
  return std::memcpy(to, from, size);
}

void *image_realloc(void *memory, std::size_t size, H5FD_file_image_op_t, void *udata) {
  auto *image = static_cast<Image *>(udata);
  void *moved = std::realloc(memory, size);
  if (moved != nullptr) {
    image->memory = moved;
    image->size = size;
  }
  return moved;
}

herr_t image_free(void *memory, H5FD_file_image_op_t, void *udata) {
  auto *image = static_cast<Image *>(udata);
  if (image->memory == memory) {
    image->memory = nullptr;
    image->size = 0;
  }
  std::free(memory);
  return 0;
}

// The property lists and the file share the one record, which outlives the file.
void *share_image(void *udata) { return udata; }
herr_t keep_image(void *) { return 0; }

} // namespace

struct MemoryDataset::Impl {
  Image image;
  std::vector<unsigned char> copy; // HDF5's copy of an image laid out otherwise
  ISMRMRD::ISMRMRD_Dataset dataset{};
};

MemoryDataset::MemoryDataset(const std::string &name, std::size_t expected_bytes)
    : impl_(std::make_unique<Impl>()) {
  ISMRMRD::ismrmrd_set_error_handler(keep_quiet);
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); // HDF5's own report on standard error
  ISMRMRD::ISMRMRD_Dataset &dataset = impl_->dataset;
  if (ISMRMRD::ismrmrd_init_dataset(&dataset, name.c_str(), "dataset") != ISMRMRD::ISMRMRD_NOERROR)
    library_failure("start a dataset");
  const hid_t access = H5Pcreate(H5P_FILE_ACCESS);
  // The memory grows in steps of a sixteenth of the expected size: little beyond the file.
  H5FD_file_image_callbacks_t callbacks{image_malloc, image_memcpy, image_realloc, image_free,
                                        share_image,  keep_image,   &impl_->image};
  const bool configured =
      access >= 0 &&
      H5Pset_fapl_core(access, std::max<std::size_t>(expected_bytes / 16, 1 << 20), false) >= 0 &&
      H5Pset_file_image_callbacks(access, &callbacks) >= 0 &&
      H5Pset_fclose_degree(access, H5F_CLOSE_STRONG) >= 0; // closing takes every object along
  if (configured)
    dataset.fileid = H5Fcreate(name.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access);
  if (access >= 0)
    H5Pclose(access);
  if (!configured || dataset.fileid < 0)
    hdf5_failure("create the file");
  const hid_t group = H5Gcreate2(dataset.fileid, "/dataset", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  if (group < 0)
    hdf5_failure("create the group \"dataset\"");
  H5Gclose(group);
}

MemoryDataset::~MemoryDataset() { ISMRMRD::ismrmrd_close_dataset(&impl_->dataset); }

void MemoryDataset::write_header(const std::string &xml) {
  if (ISMRMRD::ismrmrd_write_header(&impl_->dataset, xml.c_str()) != ISMRMRD::ISMRMRD_NOERROR)
    library_failure("write the header");
}

void MemoryDataset::append(const ISMRMRD::Acquisition &acquisition) {
  if (ISMRMRD::ismrmrd_append_acquisition(&impl_->dataset, AcquisitionRecord::of(acquisition)) !=
      ISMRMRD::ISMRMRD_NOERROR)
    library_failure("append an acquisition");
}

std::span<const unsigned char> MemoryDataset::bytes() {
  const hid_t file = impl_->dataset.fileid;
  if (H5Fflush(file, H5F_SCOPE_LOCAL) < 0)
    hdf5_failure("complete the file");
  // The file's length; the memory may hold unused room after it.
  const ssize_t size = H5Fget_file_image(file, nullptr, 0);
  if (size <= 0)
    hdf5_failure("measure the file");
  const std::span<unsigned char> memory(
      static_cast<unsigned char *>(impl_->image.memory),
      std::min(impl_->image.size, static_cast<std::size_t>(size)));
  // An open file's superblock carries the mark "opened for write", which a closed file and the
  // image HDF5 hands over do not: in a version 0 superblock (which a file created with the
  // default properties has) the file-consistency flags at bytes 20 to 23. HDF5 writes the
  // superblock anew when the file closes. Any other layout is taken as HDF5's own copy.
  static constexpr unsigned char signature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
  if (memory.size() == static_cast<std::size_t>(size) && memory.size() >= 24 &&
      std::memcmp(memory.data(), signature, 8) == 0 && memory[8] == 0) {
    std::memset(memory.data() + 20, 0, 4);
    return memory;
  }
  impl_->copy.resize(memory.size());
  if (H5Fget_file_image(file, impl_->copy.data(), impl_->copy.size()) != size)
    hdf5_failure("copy the file");
  return impl_->copy;
}

} // namespace vortiq
