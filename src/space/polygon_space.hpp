#pragma once

#include <Eigen/Dense>
#include <cstddef>
#include <random>
#include <utility>
#include <vector>

#include "geometry/polygon.hpp"
#include "space/box_sampling.hpp"
#include "space/obstacle_grid.hpp"
#include "space/search_space.hpp"

// A planar world of points (x, y): samples are drawn in an axis-aligned rectangle and kept only
// outside every polygon's occupied region; a transition is valid when its straight segment meets
// no polygon, and costs the squared distance. A hollow polygon can bound the free region.
class PolygonSpace : public SearchSpace {
  public:
    // Nothing is validated: the list may be empty and a range empty or reversed.
    PolygonSpace(std::vector<Polygon> polygons, std::pair<double, double> x_bounds,
                 std::pair<double, double> y_bounds);

    // `n` points, one per row, drawn as box_sampling::sample draws them in the bounds and kept
    // outside every polygon; throws as it does.
    Eigen::MatrixXd sample_free_space(int n) const override;
    // The same, calling `checkpoint` every box_sampling::kDrawsPerCheckpoint draws.
    Eigen::MatrixXd sample_free_space(int n, const Checkpoint& checkpoint) const override;
    // Only the first two coordinates of each state are read; states with fewer are refused
    // with BadStateSizeException.
    bool valid_transition(const Eigen::VectorXd& from, const Eigen::VectorXd& to) const override;
    // Squared Euclidean distance; states of different lengths are refused with
    // BadStateSizeException.
    double transition_cost(const Eigen::VectorXd& from, const Eigen::VectorXd& to) const override;

    // What the space was made of, for its description.
    std::size_t polygon_count() const { return polygons.size(); }
    std::pair<double, double> sampled_x() const { return x_bounds; }
    std::pair<double, double> sampled_y() const { return y_bounds; }

  protected:
    // `n` points drawn from `engine` as sample_free_space draws them from the thread's engine.
    Eigen::MatrixXd sample_with(std::mt19937& engine, int n,
                                const Checkpoint& checkpoint = {}) const;

  private:
    // Axis-aligned bounds of one polygon's vertices.
    struct Box {
        Box(const Eigen::Vector2d& low, const Eigen::Vector2d& high);

        Eigen::Vector2d low;   // smallest x and y
        Eigen::Vector2d high;  // largest x and y
        double magnitude;      // largest absolute coordinate, at least 1
    };

    // Whether a segment spanning `span` certainly misses a solid polygon bounded by `box`: the
    // two boxes lie clearly apart. Lets valid_transition skip the edge-by-edge test for
    // obstacles far from the transition.
    static bool clearly_apart(const Box& span, const Box& box);
    // Whether `point` lies in the occupied region of at least one polygon: inside_any_polygon,
    // asking only the polygons the grid places near the point.
    bool occupied(const Eigen::Vector2d& point) const;

    const std::vector<Polygon> polygons;       // the obstacles, in the caller's order
    const std::pair<double, double> x_bounds;  // sampling range of x
    const std::pair<double, double> y_bounds;  // sampling range of y
    std::vector<Box> boxes;                    // boxes[i] bounds polygons[i]
    // Largest coordinate magnitude for which the grid's margin covers the clearance of
    // clearly_apart and the rounding of the point test; beyond it every polygon is asked.
    double grid_magnitude = 1.0;
    ObstacleGrid grid;  // solid polygons by place; hollow ones are always asked
};

// One uniform draw between `low` and `high` from the calling thread's engine. Every polygon
// space on a thread shares that engine; it is seeded from std::random_device at its first draw.
double random_uniform(double low, double high);

// Whether `point` lies in the occupied region of at least one of `polygons`.
bool inside_any_polygon(const Eigen::Vector2d& point, const std::vector<Polygon>& polygons);
