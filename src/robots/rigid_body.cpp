#include "robots/rigid_body.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "cspace/angle.hpp"
#include "geometry/predicates.hpp"
#include "robots/certified_motion.hpp"

namespace {

double largest_norm(const RigidBody::Ring& ring) {
    double largest = 0.0;
    for (Eigen::Index i = 0; i < ring.rows(); ++i) largest = std::max(largest, ring.row(i).norm());
    return largest;
}

}  // namespace

void check_simple_ring(const Eigen::Matrix<double, Eigen::Dynamic, 2>& ring, const char* who) {
    const std::string prefix = std::string(who) + ": footprint ";
    const Eigen::Index n = ring.rows();
    if (n < 3) {
        throw std::invalid_argument(prefix + "needs at least 3 vertices, not " + std::to_string(n));
    }
    if (!ring.allFinite())
        throw std::invalid_argument(prefix + "has a coordinate that is not finite");
    double area2 = 0.0;
    for (Eigen::Index i = 0; i < n; ++i) {
        const Eigen::Index next = (i + 1) % n;
        area2 += ring(i, 0) * ring(next, 1) - ring(next, 0) * ring(i, 1);
    }
    if (!(std::abs(area2) > 0.0)) throw std::invalid_argument(prefix + "has no area");
    auto edge = [&](Eigen::Index i) {
        return Segment{ring.row(i).transpose(), ring.row((i + 1) % n).transpose()};
    };
    for (Eigen::Index i = 0; i < n; ++i) {
        const Segment first = edge(i);
        if ((first.second - first.first).squaredNorm() == 0.0) {
            throw std::invalid_argument(prefix + "repeats vertex " + std::to_string(i));
        }
        // Adjacent edges share a vertex; they must not fold back along each other.
        const Segment after = edge((i + 1) % n);
        const Eigen::Vector2d u = first.second - first.first;
        const Eigen::Vector2d v = after.second - after.first;
        if (u.x() * v.y() - u.y() * v.x() == 0.0 && u.dot(v) < 0.0) {
            throw std::invalid_argument(prefix + "folds back on itself at vertex " +
                                        std::to_string((i + 1) % n));
        }
        for (Eigen::Index j = i + 2; j < n; ++j) {
            if (i == 0 && j == n - 1) continue;  // adjacent across the ring's closing vertex
            const Segment second = edge(j);
            if (segments_intersect(first, second) > kNoContact ||
                segments_intersect(second, first) > kNoContact) {
                throw std::invalid_argument(prefix + "is not simple: edge " + std::to_string(i) +
                                            " meets edge " + std::to_string(j));
            }
        }
    }
}

RigidBody::RigidBody(const Workspace& workspace, Ring footprint)
    : workspace_(workspace), footprint_(std::move(footprint)), radius_(largest_norm(footprint_)) {
    check_simple_ring(footprint_, "RigidBody");
}

RigidBody::Ring RigidBody::placed(const double* pose) const {
    const double c = std::cos(pose[2]);
    const double s = std::sin(pose[2]);
    Ring ring(footprint_.rows(), 2);
    for (Eigen::Index i = 0; i < footprint_.rows(); ++i) {
        const double px = footprint_(i, 0);
        const double py = footprint_(i, 1);
        ring(i, 0) = pose[0] + c * px - s * py;
        ring(i, 1) = pose[1] + s * px + c * py;
    }
    return ring;
}

bool RigidBody::free_at(const double* pose, const double inflation) const {
    if (!(std::isfinite(pose[0]) && std::isfinite(pose[1]) && std::isfinite(pose[2]))) {
        return false;
    }
    const Ring ring = placed(pose);
    const Eigen::Index n = ring.rows();
    for (Eigen::Index i = 0; i < n; ++i) {
        const Eigen::Vector2d a = ring.row(i).transpose();
        const Eigen::Vector2d b = ring.row((i + 1) % n).transpose();
        if (!workspace_.capsule_free(a, b, inflation)) return false;
    }
    return workspace_.interior_free(ring);
}

bool RigidBody::motion_free(const double* start, const double* end) const {
    const double turn = angle_difference(start[2], end[2]);
    const double shift = std::hypot(end[0] - start[0], end[1] - start[1]);
    const double travel = shift + radius_ * std::abs(turn);
    const double reach =
        std::max({std::abs(start[0]), std::abs(start[1]), std::abs(end[0]), std::abs(end[1])}) +
        radius_;
    auto pose_at = [&](double t, double* pose) {
        pose[0] = (1.0 - t) * start[0] + t * end[0];
        pose[1] = (1.0 - t) * start[1] + t * end[1];
        pose[2] = t == 1.0 ? end[2] : start[2] + t * turn;
    };
    return CertifiedMotion::check(
        travel, reach,
        [&](double t, double inflation) {
            double pose[kDimension];
            pose_at(t, pose);
            return free_at(pose, inflation);
        },
        [&](double t) {
            double pose[kDimension];
            pose_at(t, pose);
            return free_at(pose, 0.0);
        });
}

void RigidBody::valid_states(const double* states, const std::size_t n, std::uint8_t* out) const {
    for (std::size_t i = 0; i < n; ++i) out[i] = free_at(states + i * kDimension, 0.0) ? 1 : 0;
    count_checks(n);
}

void RigidBody::valid_motions(const double* starts, const double* ends, const std::size_t n,
                              std::uint8_t* out) const {
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = motion_free(starts + i * kDimension, ends + i * kDimension) ? 1 : 0;
    }
    count_checks(n);
}
