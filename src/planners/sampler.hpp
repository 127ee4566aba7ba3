#pragma once

#include <Eigen/Dense>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cspace/state_space.hpp"
#include "cspace/validity.hpp"

// Where a roadmap's nodes come from. A sampler turns random draws into valid states; the
// narrow-passage samplers spend extra validity checks to put their states where uniform draws
// rarely land (between obstacles, along their faces, around their corners).
//
// Every sampler is batch-first and deterministic: one call draws all its candidates from the
// engine in a fixed order, then asks the checker about them in a few valid_states calls (one per
// kind of question), never one state at a time. The states returned depend only on the engine's
// state on entry, the space, `attempts` and the calls made before on the same sampler (the
// corner sampler's round of corners), so a seeded engine gives the same roadmap on every run
// and for any number of threads the checker may use. A sampler serves one planner at a time.
class Sampler {
  public:
    virtual ~Sampler() = default;

    // Makes `attempts` attempts and appends the valid states they yield to `out`, row after row
    // (dimension() doubles each). An attempt yields at most one state, so at most `attempts` are
    // appended; returns how many were. Exceptions from the checker pass through, and then `out`
    // holds what it held on entry.
    virtual std::size_t sample(const PlanningSpace& space, Engine& engine, std::size_t attempts,
                               std::vector<double>& out) const = 0;
    // The name it is chosen by: "uniform", "bridge", "gaussian" or "corners".
    virtual std::string name() const = 0;
};

// How far the narrow-passage samplers look from a first draw: per coordinate, a normal
// deviation of `scale` times that coordinate's range.
struct NearbyScale {
    static constexpr double kDefault = 0.03;
};

// Share of a narrow-passage sampler's attempts that are plain uniform draws. The roadmap still
// needs states out in open space to reach starts and goals there, and nearest-neighbour edges
// across open space are long and mostly valid, so a few suffice; the special attempts keep few
// of their draws (a bridge attempt in the bundled narrow-passage world keeps about one in 300),
// so a larger share would drown them.
struct UniformShare {
    static constexpr double kDefault = 0.1;
};

// Every attempt one uniform draw, kept when valid.
std::unique_ptr<Sampler> make_uniform_sampler();

// The bridge test: a uniform draw and a second one at a normal deviation from it; when both are
// invalid (or out of bounds) and the midpoint of the motion between them is valid, the midpoint
// is kept. Such midpoints lie in gaps between obstacles about as wide as the deviation.
// Throws std::invalid_argument for a scale that is not positive and finite or a share outside
// [0, 1].
std::unique_ptr<Sampler> make_bridge_sampler(double scale = NearbyScale::kDefault,
                                             double uniform_share = UniformShare::kDefault);

// Near obstacles: a uniform draw and a second one at a normal deviation from it; when exactly
// one of them is valid, that one is kept. Throws as make_bridge_sampler.
std::unique_ptr<Sampler> make_gaussian_sampler(double scale = NearbyScale::kDefault,
                                               double uniform_share = UniformShare::kDefault);

// Around obstacle corners, for spaces whose coordinates 0 and 1 are a position in the plane of
// a workspace (points, rigid bodies, their first two coordinates): a corner chosen uniformly
// from `corners` (a polygon world's vertices, a grid's wall corners), the position drawn at a
// normal deviation of `deviation`, or when none is given of `scale` times the larger range of
// coordinates 0 and 1, from it, every other coordinate uniform; kept when valid. Corners are
// chosen in shuffled rounds, every corner once a round. With no corners it is the uniform
// sampler. Throws as make_bridge_sampler, and std::invalid_argument for a non-finite corner or
// a deviation that is not positive and finite.
std::unique_ptr<Sampler> make_corner_sampler(std::vector<Eigen::Vector2d> corners,
                                             double scale = NearbyScale::kDefault,
                                             double uniform_share = UniformShare::kDefault,
                                             std::optional<double> deviation = std::nullopt);

// The sampler called `name` ("uniform", "bridge", "gaussian" or "corners"), with the default
// scale and share; `corners` and `corner_deviation` are used by "corners" only. Throws
// std::invalid_argument, listing the names, for any other name.
std::unique_ptr<Sampler> make_sampler(const std::string& name,
                                      std::vector<Eigen::Vector2d> corners = {},
                                      std::optional<double> corner_deviation = std::nullopt);
// Every name make_sampler knows.
std::vector<std::string> sampler_names();
