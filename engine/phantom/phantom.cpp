#include "phantom/phantom.hpp"

#include <array>
#include <sstream>
#include <stdexcept>

namespace vortiq {
namespace {

constexpr std::array<std::string_view, 6> axis_order_names{"zyx", "zxy", "yzx",
                                                           "yxz", "xzy", "xyz"};
constexpr std::array<std::string_view, 12> data_type_names{
    "int8",   "int16",  "int32",   "int64",   "uint8",     "uint16",
    "uint32", "uint64", "float32", "float64", "complex64", "complex128"};
constexpr std::array<std::size_t, 12> data_type_sizes{1, 2, 4, 8, 1, 2, 4, 8, 4, 8, 8, 16};

template <class Enum, std::size_t N>
Enum enum_from_name(const std::array<std::string_view, N> &names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name)
      return static_cast<Enum>(i);
  throw std::invalid_argument("Invalid argument.");
}

template <class Enum, std::size_t N>
std::string_view enum_name(const std::array<std::string_view, N> &names, Enum value,
                           std::string_view unknown) {
  const auto index = static_cast<std::size_t>(value);
  return index < N ? names[index] : unknown;
}

// Integers as signed decimal, doubles as %g with six significant digits: the standard stream
// defaults, with the classic locale so a user's locale never changes the text.
std::ostringstream number_stream() {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  return out;
}

template <class T> void write_triple(std::ostream &out, const T &v) {
  out << v.x << ", " << v.y << ", " << v.z;
}

} // namespace

AxisOrder axis_order_from_name(std::string_view name) {
  return enum_from_name<AxisOrder>(axis_order_names, name);
}
DataType data_type_from_name(std::string_view name) {
  return enum_from_name<DataType>(data_type_names, name);
}
std::string_view name_of(AxisOrder order) {
  return enum_name(axis_order_names, order, "unknown order");
}
std::string_view name_of(DataType type) { return enum_name(data_type_names, type, "unknown type"); }

std::size_t element_size(DataType type) {
  return data_type_sizes.at(static_cast<std::size_t>(type));
}

bool is_complex(DataType type) {
  return type == DataType::complex64 || type == DataType::complex128;
}

void Phantom::reset() {
  *this = Phantom{};
  b1_minus.clear();
}

std::string describe(const MapFile &map) {
  auto out = number_stream();
  out << "{ \"fileName\": \"" << map.fileName << "\", \"factor\": " << map.factor
      << ", \"offset\": " << map.offset << ", \"order\": " << name_of(map.order)
      << ", \"dtype\": " << name_of(map.dtype) << "}";
  return out.str();
}

std::string describe(const MotionFile &motion) {
  auto out = number_stream();
  out << "{ \"fileName\": \"" << motion.fileName << "\"";
  if (motion.period_ms)
    out << ", \"period\": " << *motion.period_ms;
  out << "}";
  return out.str();
}

std::string describe(const Phantom &p) {
  auto out = number_stream();
  out << "{\n\t\"dim\": [";
  write_triple(out, p.dim);
  out << "],\n\t\"subvoxel-dim\": ";
  if (p.subvoxel_auto) {
    out << "auto";
  } else {
    out << "[";
    write_triple(out, p.subvoxel_dim);
    out << "]";
  }
  out << ",\n\t\"actual-dim\": [";
  write_triple(out, p.actual_dim);
  out << "],\n\t\"pd\": " << describe(p.pd);
  const std::pair<const char *, const MapFile *> maps[] = {
      {"t1", &p.t1}, {"t2", &p.t2}, {"b0", &p.b0},      {"gx", &p.gx},
      {"gy", &p.gy}, {"gz", &p.gz}, {"b1+", &p.b1_plus}};
  for (const auto &[key, map] : maps)
    out << ",\n\t\"" << key << "\": " << describe(*map);
  out << ",\n\t\"t2star\": " << describe(p.t2star)
      << ",\n\t\"isochromats-per-voxel\": " << p.isochromats_per_voxel
      << ",\n\t\"intravoxel-samples-per-turn\": " << p.intravoxel_samples_per_turn
      << ",\n\t\"intravoxel-max-points\": " << p.intravoxel_max_points;
  out << ",\n\t\"vx\": " << describe(p.vx) << ",\n\t\"vy\": " << describe(p.vy)
      << ",\n\t\"vz\": " << describe(p.vz) << ",\n\t\"motion\": " << describe(p.motion);
  out << ",\n\t\"diffusion\": " << describe(p.diffusion)
      << ",\n\t\"diffusion-tensor\": " << describe(p.diffusion_tensor)
      << ",\n\t\"seed\": " << p.seed;
  out << ",\n\t\"b1-\": [";
  for (std::size_t i = 0; i < p.b1_minus.size(); ++i)
    out << (i ? "," : "") << "\n\t\t" << describe(p.b1_minus[i]);
  out << "\n\t]\n}";
  return out.str();
}

std::string show_text(const Phantom &phantom, std::string_view sequence_path,
                      std::string_view entries) {
  std::string indented;
  for (char c : describe(phantom)) {
    indented += c;
    if (c == '\n')
      indented += '\t';
  }
  std::string text = "{\n\t\"sequence\": \"";
  text.append(sequence_path);
  text += "\",\n";
  text.append(entries);
  text += "\t\"phantom\": " + indented + "\n}\n";
  return text;
}

} // namespace vortiq
