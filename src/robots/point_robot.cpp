#include "robots/point_robot.hpp"

#include <Eigen/Dense>
#include <typeinfo>

PointRobot::PointRobot(const Workspace& workspace) : workspace_(workspace) {
    if (typeid(workspace) == typeid(RasterWorkspace)) {
        raster_ = static_cast<const RasterWorkspace*>(&workspace);
    }
}

bool PointRobot::segment_free(const double* a, const double* b) const {
    // The raster answers as its capsule_free at radius 0 would, without the call through the
    // Workspace's table.
    if (raster_ != nullptr) return raster_->segments_free_prefix(a, b, 1, kDimension) == 1;
    return workspace_.capsule_free(Eigen::Vector2d(a[0], a[1]), Eigen::Vector2d(b[0], b[1]), 0.0);
}

void PointRobot::valid_states(const double* states, const std::size_t n, std::uint8_t* out) const {
    for (std::size_t i = 0; i < n; ++i) {
        const Eigen::Vector2d point(states[i * kDimension], states[i * kDimension + 1]);
        out[i] = workspace_.point_free(point) ? 1 : 0;
    }
    count_checks(n);
}

void PointRobot::valid_motions(const double* starts, const double* ends, const std::size_t n,
                               std::uint8_t* out) const {
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = segment_free(&starts[i * kDimension], &ends[i * kDimension]) ? 1 : 0;
    }
    count_checks(n);
}

bool PointRobot::all_motions_valid(const double* starts, const double* ends, const std::size_t n,
                                   const std::size_t width) const {
    if (raster_ != nullptr) {
        const std::size_t free = raster_->segments_free_prefix(starts, ends, n, width);
        count_checks(free < n ? free + 1 : n);
        return free == n;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!segment_free(&starts[i * width], &ends[i * width])) {
            count_checks(i + 1);
            return false;
        }
    }
    count_checks(n);
    return true;
}
