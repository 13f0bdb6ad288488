#pragma once
// The nineteen kview configuration records. Each program names one of them at build time
// (its record is an inline constant, so a program that uses one carries only that one);
// kspace-recon looks them up by program name through the catalogue.

#include "viewer_config.hpp"

#include <span>
#include <string_view>

namespace kview {
namespace configs {

using enum LineLayout;
using enum FseWeighting;

// Fields: title, N, M, Z, layout, weighting, display index, magnitude margin, signed bound.
// clang-format off
inline constexpr ViewerConfig kview_256x256x32_3D{
    "Image reconstruction and display for 256 x 256 x 32 3D imaging",
    256, 256, 32, Volume, NoWeighting, 16, 0.0001, 100000};
inline constexpr ViewerConfig kview_256x256_FSE_PDW{
    "Image reconstruction and display for 256 x 256 PDW FSE imaging",
    256, 256, 1, FastSpinEcho, PDW, 0, 0.0001, 100000};
inline constexpr ViewerConfig kview_128x128_2D_EPI{
    "Image reconstruction and display for 128 x 128 EPI",
    128, 256, 1, EchoPlanar, NoWeighting, 0, 0.0001, 100000};
inline constexpr ViewerConfig kview_multislice_256x256x24{
    "Image reconstruction and display for 256 x 256 x 24 Multislice imaging",
    256, 256, 24, Interleaved, NoWeighting, 6, 0.0001, 100000};
inline constexpr ViewerConfig kview_multiecho_256x256x16{
    "Image reconstruction and display for 256 x 256 x 16 2D multiecho",
    256, 256, 16, Interleaved, NoWeighting, 6, 0.0001, 100000};
inline constexpr ViewerConfig kview_256x256x24_FSE_T2W{
    "Image reconstruction and display for 256 x 256 x 24 T2W MSFSE imaging",
    256, 256, 24, FastSpinEcho, T2W, 6, 0.0001, 100000};
inline constexpr ViewerConfig kview_256x256x256_3D{
    "Image reconstruction and display for 256 x 256 x 256 3D imaging",
    256, 256, 256, Volume, NoWeighting, 128, 0.0001, 100000};
inline constexpr ViewerConfig kview_128x128x32_3D{
    "Image reconstruction and display for 128 x 128 x 32 3D",
    128, 128, 32, Volume, NoWeighting, 16, 0.0001, 100000};
inline constexpr ViewerConfig kview_256x256_FSE_T2W{
    "Image reconstruction and display for 256 x 256 T2W FSE imaging",
    256, 256, 1, FastSpinEcho, T2W, 0, 0.0001, 100000};
inline constexpr ViewerConfig kview_256x256x24_FSE_PDW{
    "Image reconstruction and display for 256 x 256 x 24 PDW MSFSE imaging",
    256, 256, 24, FastSpinEcho, PDW, 6, 0.0001, 100000};
inline constexpr ViewerConfig kview_128x128x24_2D_multislice_FSE_T2W{
    "Image reconstruction and display for 128 x 128 x 24 2D multislice FSE T2W",
    128, 128, 24, FastSpinEcho, T2W, 6, 0.0001, 100000};
inline constexpr ViewerConfig kview_2{
    "Image reconstruction and display for 256 x 256 Cartesian",
    256, 256, 1, Cartesian, NoWeighting, 0, 0.01, 1000};
inline constexpr ViewerConfig kview_128x128x128_3D{
    "Image reconstruction and display for 128 x 128 x 128 3D",
    128, 128, 128, Volume, NoWeighting, 64, 0.0001, 100000};
inline constexpr ViewerConfig kview_128x128x24_2D_multislice_FSE_PDW{
    "Image reconstruction and display for 128 x 128 x 24 2D multislice FSE PDW",
    128, 128, 24, FastSpinEcho, PDW, 6, 0.0001, 100000};
inline constexpr ViewerConfig kview_128x128x16_2D_multiecho{
    "Image reconstruction and display for 128 x 128 x 16 2D multiecho",
    128, 128, 16, Interleaved, NoWeighting, 6, 0.0001, 100000};
inline constexpr ViewerConfig kview_128x128_2D_Cartesian{
    "Image reconstruction and display for 128 x 128 Cartesian",
    128, 128, 1, Cartesian, NoWeighting, 0, 0.0001, 100000};
inline constexpr ViewerConfig kview_128x128_FSE_T2W{
    "Image reconstruction and display for 128 x 128 T2W FSE",
    128, 128, 1, FastSpinEcho, T2W, 0, 0.0001, 100000};
inline constexpr ViewerConfig kview_128x128x24_2D_multislice{
    "Image reconstruction and display for 128 x 128 x 24 2D multislice",
    128, 128, 24, Interleaved, NoWeighting, 6, 0.0001, 100000};
inline constexpr ViewerConfig kview_128x128_FSE_PDW{
    "Image reconstruction and display for 128 x 128 PDW FSE",
    128, 128, 1, FastSpinEcho, PDW, 0, 0.0001, 100000};
// clang-format on

} // namespace configs

// A configuration together with the name of the program that carries it.
struct NamedConfig {
  std::string_view name;
  const ViewerConfig *config;
};

// All nineteen, in the order of the configuration table.
std::span<const NamedConfig> catalogue();

// The record of program `name` ("kview_2"; the "kview_" prefix may be left out), or null.
const ViewerConfig *find_config(std::string_view name);

} // namespace kview
