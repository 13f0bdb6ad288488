#include "configurations.hpp"

#include <array>

namespace kview {
namespace {

#define KVIEW_ENTRY(name)                                                                          \
  NamedConfig { #name, &configs::name }
constexpr std::array entries{
    KVIEW_ENTRY(kview_256x256x32_3D),
    KVIEW_ENTRY(kview_256x256_FSE_PDW),
    KVIEW_ENTRY(kview_128x128_2D_EPI),
    KVIEW_ENTRY(kview_multislice_256x256x24),
    KVIEW_ENTRY(kview_multiecho_256x256x16),
    KVIEW_ENTRY(kview_256x256x24_FSE_T2W),
    KVIEW_ENTRY(kview_256x256x256_3D),
    KVIEW_ENTRY(kview_128x128x32_3D),
    KVIEW_ENTRY(kview_256x256_FSE_T2W),
    KVIEW_ENTRY(kview_256x256x24_FSE_PDW),
    KVIEW_ENTRY(kview_128x128x24_2D_multislice_FSE_T2W),
    KVIEW_ENTRY(kview_2),
    KVIEW_ENTRY(kview_128x128x128_3D),
    KVIEW_ENTRY(kview_128x128x24_2D_multislice_FSE_PDW),
    KVIEW_ENTRY(kview_128x128x16_2D_multiecho),
    KVIEW_ENTRY(kview_128x128_2D_Cartesian),
    KVIEW_ENTRY(kview_128x128_FSE_T2W),
    KVIEW_ENTRY(kview_128x128x24_2D_multislice),
    KVIEW_ENTRY(kview_128x128_FSE_PDW),
};
#undef KVIEW_ENTRY

constexpr std::string_view program_prefix = "kview_";

} // namespace

std::span<const NamedConfig> catalogue() { return entries; }

const ViewerConfig *find_config(std::string_view name) {
  for (const auto &entry : entries) {
    std::string_view short_name = entry.name.substr(program_prefix.size());
    if (name == entry.name || name == short_name)
      return entry.config;
  }
  return nullptr;
}

} // namespace kview
