#pragma once
// The timeline walker: it plays the compiled sequence's events in order on its own thread,
// keeps the state of every gradient channel (integrating its ramps exactly) and turns RF,
// acquisition and progress events into kernels.

#include "motion/moving_frame.hpp"
#include "phantom/isochromat_set.hpp"
#include "solver/kernel.hpp"
#include "timeline/compiled_sequence.hpp"
#include "timeline/gradient_waveform.hpp"

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace vortiq {

class KernelQueue;

// The gradient moments of one acquisition window, counted from the walker's state time (the end
// of the last RF pulse): the moment of every sample along x, y and z, in double precision. For a
// moving phantom the moments are those of its body's frame, with the first moments (flow) and
// the common phase (rigid translation) of every sample.
struct WindowMoments {
  double free_time = 0;           // from the state time to the first sample
  Moment first{0.0, 0.0, 0.0};    // the moment at the first sample (also when points is 0)
  std::vector<double> x, y, z;    // the moment of each sample
  std::vector<double> x1, y1, z1; // the first moment of each sample, about the state time
  std::vector<double> common;     // the common phase of each sample, radians
  Moment gradient{0.0, 0.0, 0.0}; // total amplitude at the window's start
  bool steady = true;             // no ramp running and no event inside the window
  // Under steady gradients, a turning body's moments and flowing isochromats' first moments
  // as quadratics in the sample index, where they hold them to their float rounding.
  struct Quadratic {
    Moment start{0.0, 0.0, 0.0}, slope{0.0, 0.0, 0.0}, curvature{0.0, 0.0, 0.0};
  };
  std::optional<Quadratic> quadratic, quadratic_first;
};

// How the phantom a walk plays over moves: its rigid path, whether its isochromats flow, and
// whether its transmit or receive fields must be sampled where it is (they vary and stay with
// the scanner).
struct WalkMotion {
  std::shared_ptr<const RigidMotion> rigid;
  bool flows = false;
  bool transmit_field = false, receive_fields = false;
  bool diffuses = false;
  // For the fields' sampling: how far the phantom reaches from the centre, and how far an
  // isochromat may move before they are sampled anew (mm).
  double reach = 0, resample_distance = 0;
  bool moves() const { return rigid || flows; }
  static WalkMotion of(const IsochromatMotion &motion);
};

// The longest cell of a diffusion step while a gradient is on, microseconds: the midpoint rule's
// relative error of the b-value of a plateau lobe of length delta followed after Delta by its
// refocusing partner is about h^2 / (6 delta (Delta - delta / 3)), 3e-4 for h = 250 us and
// delta = 10 ms, Delta = 30 ms.
inline constexpr double max_step_cell = 250.0;

struct TimelineWalker {
  const CompiledSequence &sequence;
  std::size_t cursor = 0;  // next unconsumed event
  double current_time = 0; // time the gradient states were last advanced to
  double state_time = 0;   // time the solver's magnetisation is current at
  GradientChannels gradients;
  // Set when the run loop stops listening; long set-ups check it and give up.
  const std::atomic<bool> *cancelled = nullptr;
  // A moving phantom's frame (motion/moving_frame.hpp), from which the set-ups take the
  // moments; none for a phantom that stands still. Flowing isochromats get a MoveKernel after
  // every Bloch kernel.
  std::optional<MovingFrame> frame;
  bool flows = false;
  bool transmit_field = false, receive_fields = false;
  // Kernels made together with the last one handed out, handed out next.
  std::deque<std::shared_ptr<const Kernel>> pending;
  // Diffusion: the random steps of the walk (see diffuse_until). `boundary` is the event time the
  // steps are planned up to, `diffused_until` the end of the diffusion time steps have carried,
  // `steps` the number of steps taken (the next one's counter).
  bool diffuses = false;
  double boundary = 0, diffused_until = 0;
  std::uint64_t steps = 0;
  // The poses the transmit and the receive fields were last sampled at: until a rigid body's
  // isochromat may have moved by the resampling distance since, they stand.
  std::optional<MotionRow> transmit_pose, receive_pose;
  double reach = 0, resample_distance = 0;

  // The walk starts at time 0, or at the earliest event when that lies before 0, so that no
  // free interval is negative.
  explicit TimelineWalker(const CompiledSequence &sequence,
                          const std::atomic<bool> *cancelled = nullptr,
                          const WalkMotion &motion = {});

  // The next kernel of the timeline, its end_time set, or an empty pointer at its end.
  std::shared_ptr<const Kernel> next_kernel();

  void advance_to(double t);
  Moment take_moment();
  void reset_moments();
  void apply_gradient_event(const GradEvent &event);
  // Consumes the events before t (strictly): gradient events are applied, all other kinds are
  // dropped. Returns whether any event was consumed.
  bool consume_events_before(double t);

  // The kernel that samples a moving phantom's transmit field or receive coils at `time`, none
  // where they need no sampling.
  std::shared_ptr<Kernel> field_kernel(bool transmit, double time);

  // The random steps of a diffusing phantom from `boundary` up to the event at t (which has not
  // been played). Only where a gradient is on does the position of an isochromat enter its phase,
  // so only there are steps taken: the span is cut into cells of at most max_step_cell, each
  // carrying the diffusion of its time in one step at its midpoint (the midpoint rule for the
  // b-value integral; see docs/simulation.md), after a step that carries the time since the last
  // one (gradient-free spans, pulses and windows, during which isochromats hold still). A
  // gradient-free sequence takes no step at all. Steps go into `pending` as a free-precession
  // Bloch kernel up to the step's time and a move kernel.
  void diffuse_until(double t);
  void take_step(double time, double carried);

  // The RF set-up (Bloch kernel) and the acquisition set-up. `step`, for a diffusing phantom's
  // step: the move kernel after it carries that random step too.
  std::shared_ptr<Kernel> make_bloch_kernel(const RFEvent &event, const RandomStep &step = {});
  std::shared_ptr<Kernel> make_acquisition_kernel(const ADEvent &event);
  // The acquisition set-up's walk through one window, shared by the kernel and by exports that
  // need the trajectory. Rejects a negative point count or sample spacing.
  WindowMoments window_moments(const ADEvent &event);

  // Throws Cancelled when the run loop has closed the queue.
  void check_cancelled() const;
  struct Cancelled {};
};

// The walker thread's body: kernels into the queue until the timeline ends (then the end
// marker), the queue closes, or a set-up fails (then the failure goes into the queue).
void run_timeline_walker(const CompiledSequence &sequence, KernelQueue &queue,
                         const WalkMotion &motion = {});

} // namespace vortiq
