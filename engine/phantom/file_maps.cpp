// The phantom description's own files as the isochromat builder's map source: the raw or NIfTI
// map files of its description and its rigid-motion table.
#include "phantom/isochromat_set.hpp"

#include "diffusion/diffusion_maps.hpp"
#include "motion/motion_file.hpp"
#include "phantom/raw_reader.hpp"

#include <optional>
#include <stdexcept>
#include <string>

namespace vortiq {

namespace {

// The three maps without a default: an unset one is named rather than read as the file "".
void require_tissue_maps(const Phantom &phantom) {
  struct Required {
    const MapFile &map;
    const char *key, *description;
  };
  for (const Required &r : {Required{phantom.pd, "pd", "proton density"},
                            Required{phantom.t1, "t1", "T1"}, Required{phantom.t2, "t2", "T2"}})
    if (r.map.fileName.empty())
      throw std::runtime_error(std::string("No ") + r.description + " map is set: give set " +
                               r.key + " \"file\" before start.");
}

class FileMaps final : public MapSource {
public:
  explicit FileMaps(const Phantom &phantom, MapDigests *digests = nullptr)
      : phantom_(phantom), digests_(digests) {}
  // n is the voxel count of the phantom's dim, which a file's grid must match.
  RealMap real_map(RealQuantity quantity, std::size_t,
                   const std::function<RealMap()> &make_default) const override {
    const MapFile &file = this->file(quantity);
    const MapGrid &grid = quantity == RealQuantity::diffusion_tensor ? tensor_grid_ : grid_;
    return make_default ? read_map(file, grid, make_default, digests_)
                        : read_map(file, grid, digests_);
  }
  std::string origin(RealQuantity quantity) const override {
    return "Map file:\"" + file(quantity).fileName + "\"";
  }
  bool has_map(RealQuantity quantity) const override { return !file(quantity).fileName.empty(); }
  ComplexMap transmit_map(std::size_t, MapPair fill) const override {
    return read_complex_map(phantom_.b1_plus, grid_, fill, digests_);
  }
  std::size_t receive_channels() const override { return phantom_.b1_minus.size(); }
  ComplexMap receive_map(std::size_t channel, std::size_t, MapPair fill) const override {
    return read_complex_map(phantom_.b1_minus.at(channel), grid_, fill, digests_);
  }
  void require_tissue_maps() const override { vortiq::require_tissue_maps(phantom_); }
  // The table is read whole and checked before a motion exists; its digest joins the maps'.
  std::shared_ptr<const RigidMotion> rigid_motion() const override {
    const MotionFile &motion = phantom_.motion;
    if (motion.fileName.empty())
      return nullptr;
    std::optional<double> period;
    if (motion.period_ms)
      period = *motion.period_ms * 1000.0;
    std::uint64_t digest = 0;
    auto path = std::make_shared<const RigidMotion>(
        read_motion_file(motion.fileName, period, digests_ ? &digest : nullptr));
    if (digests_)
      digests_->push_back({motion.fileName, digest});
    return path;
  }

private:
  const MapFile &file(RealQuantity quantity) const {
    const MapFile *files[] = {&phantom_.pd,
                              &phantom_.t1,
                              &phantom_.t2,
                              &phantom_.t2star,
                              &phantom_.b0,
                              &phantom_.gx,
                              &phantom_.gy,
                              &phantom_.gz,
                              &phantom_.vx,
                              &phantom_.vy,
                              &phantom_.vz,
                              &phantom_.diffusion,
                              &phantom_.diffusion_tensor};
    return *files[static_cast<int>(quantity)];
  }
  const Phantom &phantom_;
  MapDigests *digests_;
  MapGrid grid_{phantom_.dim};
  MapGrid tensor_grid_{phantom_.dim, tensor_components};
};

} // namespace

IsochromatSet build_isochromat_set(const Phantom &phantom, const IsochromatShare &share,
                                   const std::function<void()> &check_stop, MapDigests *digests) {
  return build_isochromat_set(phantom, FileMaps(phantom, digests), share, check_stop);
}

std::unique_ptr<MapSource> file_map_source(const Phantom &phantom) {
  return std::make_unique<FileMaps>(phantom);
}

} // namespace vortiq
