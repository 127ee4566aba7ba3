#include "robots/point_robot.hpp"

#include <Eigen/Dense>
#include <typeinfo>

PointRobot::PointRobot(const Workspace& workspace) : workspace_(workspace) {
    if (typeid(workspace) == typeid(RasterWorkspace)) {
        raster_ = static_cast<const RasterWorkspace*>(&workspace);
    }
}

bool PointRobot::segment_free(const double* a, const double* b) const {
    const Eigen::Vector2d from(a[0], a[1]);
    const Eigen::Vector2d to(b[0], b[1]);
    // The qualified call is a direct one: the raster's own capsule_free, the same answer.
    return raster_ != nullptr ? raster_->RasterWorkspace::capsule_free(from, to, 0.0)
                              : workspace_.capsule_free(from, to, 0.0);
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
    for (std::size_t i = 0; i < n; ++i) {
        if (!segment_free(&starts[i * width], &ends[i * width])) {
            count_checks(i + 1);
            return false;
        }
    }
    count_checks(n);
    return true;
}
