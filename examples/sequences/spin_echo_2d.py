"""2D Cartesian spin echo, 128 x 128: for kview_128x128_2D_Cartesian.

A 90-degree excitation and a 180-degree refocusing pulse, T1-weighted with the default short
TR and TE. Select it in vortiq with
    set sequence "examples/sequences/spin_echo_2d.py"
and give the phantom the same in-plane extent as FOV_MM (set actual-dim 256 256 <z>).

Units: time in microseconds, gradients in mT/m, RF amplitude in microtesla, phase in radians.

k-space geometry (the same as in gradient_echo_2d.py)
  One k-space step, 1/FOV, is a gradient moment of 1 / (GAMMA x 1e-6 x FOV_MM) mT/m x us.
  - Read-out along x: one step per dwell time; MATRIX samples per line, all on the plateau;
    sample s lies at kx = s - MATRIX/2, so the echo top (kx = 0) is sample 64, at TE after the
    centre of the 90-degree pulse. The refocusing pulse is centred at TE/2, so the spin echo and
    the gradient echo coincide and off-resonance is refocused at sample 64.
  - Phase encoding along y: line L (counter L of loop "pe") is taken at ky = L - MATRIX/2, line
    0 at ky = -64, the last at +63: the raw file holds the k-space rows in order.
  - The x and y encoding is played after the refocusing pulse and counts from its end; no x or
    y gradient is on between the two pulses, so the 180 inverts nothing of it. After the
    read-out the encoding is rewound, so every repetition ends where it began.
  - Sign: the engine adds the phase +2 pi (kx x + ky y) to every isochromat, so the image is
    the forward DFT of the centred k-space (an inverse DFT shows it point-reflected).
  - Field of view: as in gradient_echo_2d.py the receiver centres the image for the viewers
    (CENTRE_FOV True: frequency 500 / DWELL_US kHz, phase pi on odd lines), so a plain forward
    FFT shows the head centred; with CENTRE_FOV False take fftshift(fft2(ifftshift(k))).
The DUMMY_SCANS repetitions before the first line bring the longitudinal magnetisation to its
steady state; they acquire nothing.

Slice selection: both pulses are Hann-windowed sincs under a slice-select gradient along z; the
excitation is followed by its rephasing lobe, and the refocusing pulse sits between two equal
crusher lobes (CRUSHER_CYCLES turns across the slice each) that dephase any signal the 180 does
not refocus. A spoiler after every read-out dephases what is left before the next excitation.

Contrast: S = PD (1 - 2 exp(-(TR - TE/2)/T1) + exp(-TR/T1)) exp(-TE/T2): white matter brighter
than grey matter, CSF dark, fat bright.
"""

import sequence_library

# The scanner: a typical clinical gradient system, 40 mT/m and 150 T/m/s per axis, on Pulseq's
# usual rasters (gradients 10 us, RF 1 us, ADC 0.1 us, blocks 10 us).
SYSTEM = sequence_library.CLINICAL_SYSTEM

# Sequence parameters.
MATRIX = 128  # read-out samples per line and phase-encoding lines
FOV_MM = 256.0  # field of view along x and y, in mm
SLICE_MM = 5.0  # slice thickness, in mm
TR_US = 500000.0  # repetition time
TE_US = 20000.0  # echo time: 90-degree pulse centre to the k-space centre sample
EXCITE_DEG = 90.0
REFOCUS_DEG = 180.0
DWELL_US = 10.0  # read-out sample spacing
DUMMY_SCANS = 2  # repetitions without acquisition before the first line
CRUSHER_CYCLES = 4.0  # turns across the slice of each crusher lobe
SPOILER_CYCLES = 2.0  # turns across a voxel (x) or the slice (z) after every read-out
CENTRE_FOV = True  # receiver FOV centring for the viewers (see the notes above)

# Pulse and gradient shapes.
EXCITE_RF_US = 2000.0
REFOCUS_RF_US = 4000.0
RF_PITCH_US = 10.0
TIME_BANDWIDTH = 4.0
RAMP_US = 200.0
LOBE_FLAT_US = 600.0  # plateau of the prephaser, phase-encoding, crusher and spoiler lobes

sequence_library.spin_echo(
    "spin echo 2d", "2D Cartesian spin echo, 128 x 128",
    matrix=MATRIX, fov_mm=FOV_MM, slice_mm=SLICE_MM, tr=TR_US, echo_spacing=TE_US,
    dwell=DWELL_US, dummy_scans=DUMMY_SCANS,
    excite_deg=EXCITE_DEG, refocus_deg=REFOCUS_DEG, crusher_cycles=CRUSHER_CYCLES,
    spoiler_cycles=SPOILER_CYCLES, excite_rf=EXCITE_RF_US, refocus_rf=REFOCUS_RF_US,
    rf_pitch=RF_PITCH_US, time_bandwidth=TIME_BANDWIDTH, ramp=RAMP_US, lobe_flat=LOBE_FLAT_US,
    centre_fov=CENTRE_FOV,
    system=SYSTEM)
