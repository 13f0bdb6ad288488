#pragma once
// The constants that turn the engine's units into one another. Every file that converts units
// takes them from here, so a simulation, its set-up and its tests can never disagree on one.

namespace vortiq {

inline constexpr double pi = 3.141592653589793;

// Proton gyromagnetic ratio over 2 pi: megahertz per tesla, which is also hertz per microtesla.
inline constexpr double gyromagnetic_ratio = 42.577478518;

// The same ratio in hertz per metre per millitesla per metre, written out rather than computed
// so that it is the decimal value rounded once, like the ratio above.
inline constexpr double gyromagnetic_ratio_hz_per_mt = 42577.478518;

// 2 pi / 1000: a frequency in kilohertz times a time in microseconds gives radians.
inline constexpr double radians_per_khz_us = 0.006283185307179587;

} // namespace vortiq
