#include "recon/mrd/mrd_reader.hpp"

#include "common/regular_file.hpp"

#include <hdf5.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace recon {
namespace {

// HDF5 keeps one error stack and prints it unless told not to; the messages here say what
// failed instead. The library is not thread-safe, so one file is read at a time.
std::mutex &hdf5_lock() {
  static std::mutex lock;
  return lock;
}

// An HDF5 identifier closed with the function that belongs to its kind.
class Id {
public:
  Id(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  ~Id() {
    if (id_ >= 0)
      close_(id_);
  }
  Id(Id &&other) noexcept : id_(other.id_), close_(other.close_) { other.id_ = -1; }
  Id(const Id &) = delete;
  Id &operator=(const Id &) = delete;
  hid_t get() const { return id_; }
  bool ok() const { return id_ >= 0; }

private:
  hid_t id_;
  herr_t (*close_)(hid_t);
};

class Reader {
public:
  Reader(hid_t file, std::string name, std::string group)
      : file_(file), name_(std::move(name)), group_(std::move(group)) {}

  MrdScan read() {
    MrdScan scan;
    scan.origin = "MRD file:\"" + name_ + "\"";
    if (H5Lexists(file_, ("/" + group_).c_str(), H5P_DEFAULT) <= 0)
      fail("has no group \"" + group_ + "\" (an MRD file keeps its dataset there)");
    read_header(scan);
    read_acquisitions(scan);
    return scan;
  }

private:
  [[noreturn]] void fail(const std::string &what) const {
    throw std::runtime_error("MRD file:\"" + name_ + "\" " + what + ".");
  }

  std::string path_of(const char *member) const { return "/" + group_ + "/" + member; }

  Id open_dataset(const char *member, const char *missing) const {
    const std::string path = path_of(member);
    if (H5Lexists(file_, path.c_str(), H5P_DEFAULT) <= 0)
      fail(std::string("has no ") + missing + " (the dataset \"" + path + "\" is missing)");
    Id dataset(H5Dopen2(file_, path.c_str(), H5P_DEFAULT), H5Dclose);
    if (!dataset.ok())
      fail("has an unreadable dataset \"" + path + "\"");
    return dataset;
  }

  std::string header_text() const {
    const Id dataset = open_dataset("xml", "header");
    const Id space(H5Dget_space(dataset.get()), H5Sclose);
    const Id stored(H5Dget_type(dataset.get()), H5Tclose);
    if (!space.ok() || !stored.ok() || H5Tget_class(stored.get()) != H5T_STRING ||
        H5Sget_simple_extent_npoints(space.get()) < 1)
      fail("has a header that is not a text (\"" + path_of("xml") + "\")");
    const hssize_t count = H5Sget_simple_extent_npoints(space.get());
    if (H5Tis_variable_str(stored.get()) > 0) {
      check_text_lengths(dataset.get(), count);
      // In the stored character set: HDF5 converts no text between ASCII and UTF-8, and
      // writers differ (h5py stores UTF-8).
      const Id memory(H5Tcopy(H5T_C_S1), H5Tclose);
      H5Tset_size(memory.get(), H5T_VARIABLE);
      H5Tset_cset(memory.get(), H5Tget_cset(stored.get()));
      std::vector<char *> texts(static_cast<std::size_t>(count), nullptr);
      if (H5Dread(dataset.get(), memory.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, texts.data()) < 0)
        fail("has an unreadable header (\"" + path_of("xml") + "\")");
      std::string text = texts[0] != nullptr ? texts[0] : "";
      H5Dvlen_reclaim(memory.get(), space.get(), H5P_DEFAULT, texts.data());
      return text;
    }
    const std::size_t size = H5Tget_size(stored.get());
    std::vector<char> text(size * static_cast<std::size_t>(count) + 1, '\0');
    if (size == 0 ||
        H5Dread(dataset.get(), stored.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, text.data()) < 0)
      fail("has an unreadable header (\"" + path_of("xml") + "\")");
    return std::string(text.data(), strnlen(text.data(), size));
  }

  void read_header(MrdScan &scan) const {
    const std::string text = header_text();
    try {
      ISMRMRD::deserialize(text.c_str(), scan.header);
    } catch (const std::exception &e) {
      fail(std::string("has a header that is not a valid MRD header: ") + e.what());
    }
    if (scan.header.encoding.empty())
      fail("has a header without an encoding (encodedSpace, reconSpace, trajectory)");
  }

  void check_sequence_lengths(hid_t dataset, hid_t stored) const;
  void check_text_lengths(hid_t dataset, hssize_t count) const;
  void read_acquisitions(MrdScan &scan) const;

  hid_t file_;
  std::string name_, group_;
};

// One record of the acquisitions' table as it is read: the header's fields by name, the
// trajectory and the samples as variable-length float lists.
struct Record {
  ISMRMRD::ISMRMRD_AcquisitionHeader head;
  hvl_t traj;
  hvl_t data;
};

// Adds `name` at `offset` to the compound `into` when the stored compound `stored` has it, so
// that a file written without some field still reads (the field stays 0).
void add_member(hid_t into, hid_t stored, const char *name, std::size_t offset, hid_t type) {
  if (stored < 0 || H5Tget_member_index(stored, name) >= 0)
    H5Tinsert(into, name, offset, type);
}

hid_t array_of(hid_t type, hsize_t n) { return H5Tarray_create2(type, 1, &n); }

// The memory type of Record, restricted to the members `stored` holds. Ids of member types are
// kept in `keep` until the read is done.
hid_t record_type(hid_t stored, std::vector<std::unique_ptr<Id>> &keep) {
  const auto own = [&keep](hid_t id) {
    keep.push_back(std::make_unique<Id>(id, H5Tclose));
    return id;
  };
  using Head = ISMRMRD::ISMRMRD_AcquisitionHeader;
  using Counters = ISMRMRD::ISMRMRD_EncodingCounters;
  const int head_index = H5Tget_member_index(stored, "head");
  const hid_t stored_head = head_index >= 0 ? own(H5Tget_member_type(stored, head_index)) : -1;
  const int idx_index = stored_head >= 0 ? H5Tget_member_index(stored_head, "idx") : -1;
  const hid_t stored_idx = idx_index >= 0 ? own(H5Tget_member_type(stored_head, idx_index)) : -1;

  const hid_t counters = own(H5Tcreate(H5T_COMPOUND, sizeof(Counters)));
  const hid_t u16 = H5T_NATIVE_UINT16, f32 = H5T_NATIVE_FLOAT;
#define COUNTER(field) add_member(counters, stored_idx, #field, offsetof(Counters, field), u16)
  COUNTER(kspace_encode_step_1);
  COUNTER(kspace_encode_step_2);
  COUNTER(average);
  COUNTER(slice);
  COUNTER(contrast);
  COUNTER(phase);
  COUNTER(repetition);
  COUNTER(set);
  COUNTER(segment);
#undef COUNTER
  const hid_t head = own(H5Tcreate(H5T_COMPOUND, sizeof(Head)));
  const hid_t vector3 = own(array_of(f32, 3));
#define FIELD(field, type) add_member(head, stored_head, #field, offsetof(Head, field), type)
  FIELD(version, u16);
  FIELD(flags, H5T_NATIVE_UINT64);
  FIELD(measurement_uid, H5T_NATIVE_UINT32);
  FIELD(scan_counter, H5T_NATIVE_UINT32);
  FIELD(acquisition_time_stamp, H5T_NATIVE_UINT32);
  FIELD(number_of_samples, u16);
  FIELD(available_channels, u16);
  FIELD(active_channels, u16);
  FIELD(discard_pre, u16);
  FIELD(discard_post, u16);
  FIELD(center_sample, u16);
  FIELD(encoding_space_ref, u16);
  FIELD(trajectory_dimensions, u16);
  FIELD(sample_time_us, f32);
  FIELD(position, vector3);
  FIELD(read_dir, vector3);
  FIELD(phase_dir, vector3);
  FIELD(slice_dir, vector3);
  FIELD(idx, counters);
#undef FIELD
  const hid_t record = H5Tcreate(H5T_COMPOUND, sizeof(Record));
  const hid_t floats = own(H5Tvlen_create(f32));
  H5Tinsert(record, "head", offsetof(Record, head), head);
  H5Tinsert(record, "traj", offsetof(Record, traj), floats);
  H5Tinsert(record, "data", offsetof(Record, data), floats);
  return record;
}

// `size` bytes of the file at `address`, read past HDF5 (whose own reading is what is guarded),
// through the handle of its driver: the file of the sec2 driver, the image of the core driver.
bool raw_bytes(hid_t file, haddr_t address, std::size_t size, unsigned char *out) {
  hsize_t file_bytes = 0;
  const Id access(H5Fget_access_plist(file), H5Pclose);
  void *handle = nullptr;
  if (address == HADDR_UNDEF || H5Fget_filesize(file, &file_bytes) < 0 || address > file_bytes ||
      size > file_bytes - address || !access.ok() ||
      H5Fget_vfd_handle(file, access.get(), &handle) < 0 || handle == nullptr)
    return false;
  const hid_t driver = H5Pget_driver(access.get());
  if (driver == H5FD_CORE) {
    std::memcpy(out, *static_cast<unsigned char **>(handle) + address, size);
    return true;
  }
  return driver == H5FD_SEC2 && pread(*static_cast<int *>(handle), out, size,
                                      static_cast<off_t>(address)) == static_cast<ssize_t>(size);
}

// Little-endian unsigned integer of `n` bytes, as HDF5 stores them.
std::uint64_t little_endian(const unsigned char *b, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = n; i-- > 0;)
    v = v << 8 | b[i];
  return v;
}

// The objects of the file's global heap collections, as a variable-length value refers to
// them: HDF5 trusts a collection's object sizes and a reference's index, and a damaged one
// makes it read beyond the collection. Each collection is read once and walked: "GCOL", version,
// its size, then objects of an index, a reference count, a size and the data padded to 8 bytes.
class GlobalHeaps {
public:
  explicit GlobalHeaps(hid_t file) : file_(file) {
    const Id create(H5Fget_create_plist(file), H5Pclose);
    std::size_t address = 8, length = 8;
    if (create.ok() && H5Pget_sizes(create.get(), &address, &length) >= 0) {
      address_bytes_ = address;
      length_bytes_ = length;
    }
    H5Fget_filesize(file, &file_bytes_);
  }

  std::size_t reference_bytes() const { return 4 + address_bytes_ + 4; }

  // Whether the stored reference at `stored` (length, collection address, object index) names
  // an object of the heap that holds `length * unit` bytes.
  bool holds(const unsigned char *stored, std::size_t unit) {
    const std::uint64_t length = little_endian(stored, 4);
    if (length == 0)
      return true;
    const std::uint64_t address = little_endian(stored + 4, address_bytes_);
    const auto index = little_endian(stored + 4 + address_bytes_, 4);
    const auto found = collection(address).find(index);
    return found != collection(address).end() && length <= found->second / unit;
  }

private:
  const std::map<std::uint64_t, std::uint64_t> &collection(std::uint64_t address) {
    if (const auto known = collections_.find(address); known != collections_.end())
      return known->second;
    std::map<std::uint64_t, std::uint64_t> &objects = collections_[address];
    const std::size_t header = 8 + length_bytes_;
    std::vector<unsigned char> bytes(header);
    if (address >= file_bytes_ || !raw_bytes(file_, address, header, bytes.data()) ||
        std::memcmp(bytes.data(), "GCOL", 4) != 0)
      return objects;
    const std::uint64_t size = little_endian(bytes.data() + 8, length_bytes_);
    if (size < header || size > file_bytes_ - address)
      return objects;
    bytes.resize(static_cast<std::size_t>(size));
    if (!raw_bytes(file_, address, bytes.size(), bytes.data()))
      return objects;
    // Walked as HDF5 walks it when it loads the collection: an object of index 0 (free space)
    // spans its stated size, any other its header and its data padded to 8 bytes, and a tail
    // too short for a header is free. A step of zero bytes would make HDF5 loop for ever and
    // one past the end read beyond the collection: such a collection is damaged, and no value
    // may refer to it.
    const std::size_t object_header = 8 + length_bytes_;
    std::map<std::uint64_t, std::uint64_t> found;
    for (std::size_t at = header; at + object_header <= bytes.size();) {
      const std::uint64_t index = little_endian(bytes.data() + at, 2);
      const std::uint64_t object = little_endian(bytes.data() + at + 8, length_bytes_);
      if (object > bytes.size())
        return objects;
      const std::uint64_t step = index == 0 ? object : object_header + (object + 7) / 8 * 8;
      if (step == 0 || step > bytes.size() - at)
        return objects;
      if (index != 0)
        found[index] = object;
      at += static_cast<std::size_t>(step);
    }
    objects = std::move(found);
    return objects;
  }

  hid_t file_;
  std::size_t address_bytes_ = 8, length_bytes_ = 8;
  hsize_t file_bytes_ = 0;
  std::map<std::uint64_t, std::map<std::uint64_t, std::uint64_t>> collections_;
};

// Whether every member of a stored compound type (and of the compounds and arrays in it) lies
// within it: HDF5 converts a damaged type's records past their end.
bool members_fit(hid_t type) {
  const H5T_class_t kind = H5Tget_class(type);
  if (kind == H5T_ARRAY) {
    const Id base(H5Tget_super(type), H5Tclose);
    return base.ok() && members_fit(base.get());
  }
  if (kind != H5T_COMPOUND)
    return kind != H5T_NO_CLASS;
  const std::size_t size = H5Tget_size(type);
  const int members = H5Tget_nmembers(type);
  if (members < 0 || size == 0)
    return false;
  for (unsigned m = 0; m < static_cast<unsigned>(members); ++m) {
    const Id member(H5Tget_member_type(type, m), H5Tclose);
    const std::size_t offset = H5Tget_member_offset(type, m);
    if (!member.ok() || !members_fit(member.get()) || offset > size ||
        H5Tget_size(member.get()) > size - offset)
      return false;
  }
  return true;
}

// HDF5 allocates and clears a variable-length sequence by the length its record states before
// it reads the sequence, so one corrupt length would take gigabytes of memory. The lengths are
// therefore read from the stored chunks first (a stored sequence is a 4-byte little-endian
// count, then its place in the file's heap): no sequence of floats may be longer than the file.
// MRD writers store the acquisitions in unfiltered chunks; other layouts are read as they are.
void Reader::check_sequence_lengths(hid_t dataset, hid_t stored) const {
  const Id create(H5Dget_create_plist(dataset), H5Pclose);
  hsize_t chunk_records = 0;
  if (!create.ok() || H5Pget_layout(create.get()) != H5D_CHUNKED ||
      H5Pget_nfilters(create.get()) != 0 || H5Pget_chunk(create.get(), 1, &chunk_records) != 1)
    return;
  hsize_t file_bytes = 0;
  const Id space(H5Dget_space(dataset), H5Sclose);
  hsize_t chunks = 0;
  if (H5Fget_filesize(file_, &file_bytes) < 0 || !space.ok() ||
      H5Dget_num_chunks(dataset, space.get(), &chunks) < 0)
    fail("has acquisitions that cannot be read (their chunks are unreadable)");
  const std::size_t record_bytes = H5Tget_size(stored);
  const std::size_t lengths[2] = {
      H5Tget_member_offset(stored, static_cast<unsigned>(H5Tget_member_index(stored, "traj"))),
      H5Tget_member_offset(stored, static_cast<unsigned>(H5Tget_member_index(stored, "data")))};
  GlobalHeaps heaps(file_);
  if (record_bytes < heaps.reference_bytes() ||
      lengths[0] > record_bytes - heaps.reference_bytes() ||
      lengths[1] > record_bytes - heaps.reference_bytes())
    fail("has acquisition records of a damaged type (a member beyond the record's end)");
  std::vector<unsigned char> bytes;
  for (hsize_t c = 0; c < chunks; ++c) {
    hsize_t first = 0, size = 0;
    unsigned filters = 0;
    haddr_t address = 0;
    if (H5Dget_chunk_info(dataset, space.get(), c, &first, &filters, &address, &size) < 0 ||
        size != chunk_records * record_bytes)
      fail("has acquisitions that cannot be read (chunk " + std::to_string(c) +
           " is damaged; a truncated file?)");
    bytes.resize(static_cast<std::size_t>(size));
    if (H5Dread_chunk(dataset, H5P_DEFAULT, &first, &filters, bytes.data()) < 0)
      fail("has acquisitions that cannot be read (chunk " + std::to_string(c) +
           " is unreadable; a truncated file?)");
    for (std::size_t at = 0; at < bytes.size(); at += record_bytes)
      for (const std::size_t offset : lengths) {
        const unsigned char *b = bytes.data() + at + offset;
        const std::uint64_t floats = b[0] | b[1] << 8 | b[2] << 16 | std::uint64_t(b[3]) << 24;
        if (4 * floats > file_bytes || !heaps.holds(b, 4))
          fail("has acquisitions that cannot be read (record " +
               std::to_string(first + at / record_bytes) + " claims " + std::to_string(floats) +
               " floats, more than the file holds for it)");
      }
  }
}

// The header's texts, as the records' sequences: each is stored as its 4-byte little-endian
// length and its place in the heap, and none may be longer than the file. MRD writers store the
// header contiguously; other layouts are read as they are.
void Reader::check_text_lengths(hid_t dataset, hssize_t count) const {
  const Id create(H5Dget_create_plist(dataset), H5Pclose);
  hsize_t file_bytes = 0;
  const hsize_t size = H5Dget_storage_size(dataset);
  if (!create.ok() || H5Pget_layout(create.get()) != H5D_CONTIGUOUS ||
      H5Pget_nfilters(create.get()) != 0 || H5Fget_filesize(file_, &file_bytes) < 0 || count <= 0 ||
      size == 0 || size > file_bytes || size % static_cast<hsize_t>(count) != 0 ||
      size / static_cast<hsize_t>(count) < GlobalHeaps(file_).reference_bytes())
    return;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
  if (!raw_bytes(file_, H5Dget_offset(dataset), bytes.size(), bytes.data()))
    return; // HDF5 reports it
  GlobalHeaps heaps(file_);
  for (std::size_t at = 0; at < bytes.size(); at += bytes.size() / count) {
    const unsigned char *b = bytes.data() + at;
    const std::uint64_t length = b[0] | b[1] << 8 | b[2] << 16 | std::uint64_t(b[3]) << 24;
    if (length > file_bytes)
      fail("has an unreadable header (\"" + path_of("xml") + "\" claims " + std::to_string(length) +
           " bytes, more than the file holds)");
    if (!heaps.holds(b, 1))
      fail("has an unreadable header (\"" + path_of("xml") +
           "\": its text is not whole in the file's heap, which is damaged)");
  }
}

// Records are read in slices of this many, so that HDF5's own copies of the samples stay
// small beside the acquisitions they fill.
constexpr hsize_t records_per_read = 256;

void Reader::read_acquisitions(MrdScan &scan) const {
  const Id dataset = open_dataset("data", "acquisitions");
  const Id stored(H5Dget_type(dataset.get()), H5Tclose);
  const Id space(H5Dget_space(dataset.get()), H5Sclose);
  if (!stored.ok() || H5Tget_class(stored.get()) != H5T_COMPOUND || !space.ok() ||
      H5Sget_simple_extent_ndims(space.get()) != 1)
    fail("has acquisitions (\"" + path_of("data") + "\") that are not a table of records");
  for (const char *member : {"head", "traj", "data"})
    if (H5Tget_member_index(stored.get(), member) < 0)
      fail(std::string("has acquisition records without their \"") + member + "\"");
  if (!members_fit(stored.get()))
    fail("has acquisition records of a damaged type (a member beyond the record's end)");
  check_sequence_lengths(dataset.get(), stored.get());
  std::vector<std::unique_ptr<Id>> keep;
  const Id memory(record_type(stored.get(), keep), H5Tclose);
  hsize_t total = 0;
  H5Sget_simple_extent_dims(space.get(), &total, nullptr);
  scan.acquisitions.reserve(static_cast<std::size_t>(total));
  std::vector<Record> records(static_cast<std::size_t>(std::min(total, records_per_read)));
  for (hsize_t first = 0; first < total; first += records_per_read) {
    hsize_t count = std::min(records_per_read, total - first);
    const Id part(H5Scopy(space.get()), H5Sclose);
    H5Sselect_hyperslab(part.get(), H5S_SELECT_SET, &first, nullptr, &count, nullptr);
    const Id slab(H5Screate_simple(1, &count, nullptr), H5Sclose);
    std::fill(records.begin(), records.end(), Record{});
    if (H5Dread(dataset.get(), memory.get(), slab.get(), part.get(), H5P_DEFAULT, records.data()) <
        0) {
      // The records read before the failure hold their samples.
      H5Dvlen_reclaim(memory.get(), slab.get(), H5P_DEFAULT, records.data());
      fail("has acquisitions that cannot be read (record " + std::to_string(first) +
           " onwards; a truncated file?)");
    }
    std::string problem;
    for (hsize_t i = 0; i < count && problem.empty(); ++i) {
      const Record &r = records[i];
      const std::size_t samples = r.head.number_of_samples, channels = r.head.active_channels,
                        dims = r.head.trajectory_dimensions;
      const std::string which = "acquisition " + std::to_string(first + i);
      if (r.data.len != 2 * samples * channels || (r.data.len > 0 && r.data.p == nullptr))
        problem = which + " holds " + std::to_string(r.data.len) + " floats of samples where " +
                  "its header says " + std::to_string(samples) + " samples of " +
                  std::to_string(channels) + " channels (" +
                  std::to_string(2 * samples * channels) + ")";
      else if (r.traj.len != samples * dims || (r.traj.len > 0 && r.traj.p == nullptr))
        problem = which + " holds " + std::to_string(r.traj.len) + " floats of trajectory " +
                  "where its header says " + std::to_string(samples) + " samples of " +
                  std::to_string(dims) + " dimensions (" + std::to_string(samples * dims) + ")";
      if (!problem.empty())
        break;
      ISMRMRD::AcquisitionHeader head;
      static_cast<ISMRMRD::ISMRMRD_AcquisitionHeader &>(head) = r.head;
      ISMRMRD::Acquisition &acquisition = scan.acquisitions.emplace_back();
      acquisition.setHead(head);
      if (r.data.len > 0)
        std::memcpy(acquisition.getDataPtr(), r.data.p, r.data.len * sizeof(float));
      if (r.traj.len > 0)
        std::memcpy(acquisition.getTrajPtr(), r.traj.p, r.traj.len * sizeof(float));
    }
    H5Dvlen_reclaim(memory.get(), slab.get(), H5P_DEFAULT, records.data());
    if (!problem.empty())
      fail(problem);
  }
}

MrdScan read_with(hid_t access, const char *open_name, const std::string &name,
                  const std::string &group) {
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  const Id file(H5Fopen(open_name, H5F_ACC_RDONLY, access), H5Fclose);
  if (!file.ok())
    throw std::runtime_error("MRD file:\"" + name +
                             "\" cannot be read: it is not an HDF5 file, or it is truncated.");
  return Reader(file.get(), name, group).read();
}

} // namespace

MrdScan read_mrd_file(const std::filesystem::path &path, const std::string &group) {
  {
    // HDF5 would block on a FIFO and read a device without end: only regular files are read.
    const vortiq::RegularFile file(path.string());
    if (!file.opened())
      throw std::runtime_error(file.failure(path.string()));
  }
  const std::lock_guard<std::mutex> one_at_a_time(hdf5_lock());
  return read_with(H5P_DEFAULT, path.c_str(), path.string(), group);
}

MrdScan read_mrd_image(std::span<const unsigned char> bytes, const std::string &name,
                       const std::string &group) {
  if (bytes.empty())
    throw std::runtime_error("MRD file:\"" + name +
                             "\" cannot be read: it is not an HDF5 file, or it is truncated.");
  const std::lock_guard<std::mutex> one_at_a_time(hdf5_lock());
  const Id access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
  // The core driver reads the image in place of a file; no backing store is written.
  if (!access.ok() || H5Pset_fapl_core(access.get(), 1 << 20, false) < 0 ||
      H5Pset_file_image(access.get(), const_cast<unsigned char *>(bytes.data()), bytes.size()) < 0)
    throw std::runtime_error("MRD file:\"" + name + "\" cannot be read: HDF5 refused its image.");
  return read_with(access.get(), name.c_str(), name, group);
}

} // namespace recon
