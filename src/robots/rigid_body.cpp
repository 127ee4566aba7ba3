#include "robots/rigid_body.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "cspace/angle.hpp"
#include "geometry/predicates.hpp"
#include "robots/certified_motion.hpp"

namespace {

// The convex hull of the rows of both rings, counter-clockwise, by the monotone chain.
RigidBody::Ring convex_hull(const RigidBody::Ring& first, const RigidBody::Ring& second) {
    std::vector<Eigen::Vector2d> points;
    points.reserve(static_cast<std::size_t>(first.rows() + second.rows()));
    for (Eigen::Index i = 0; i < first.rows(); ++i) points.emplace_back(first(i, 0), first(i, 1));
    for (Eigen::Index i = 0; i < second.rows(); ++i) {
        points.emplace_back(second(i, 0), second(i, 1));
    }
    std::sort(points.begin(), points.end(), [](const Eigen::Vector2d& p, const Eigen::Vector2d& q) {
        return p.x() < q.x() || (p.x() == q.x() && p.y() < q.y());
    });
    auto turn = [](const Eigen::Vector2d& o, const Eigen::Vector2d& p, const Eigen::Vector2d& q) {
        return (p.x() - o.x()) * (q.y() - o.y()) - (p.y() - o.y()) * (q.x() - o.x());
    };
    std::vector<Eigen::Vector2d> hull(2 * points.size());
    std::size_t k = 0;
    for (const Eigen::Vector2d& p : points) {
        while (k >= 2 && turn(hull[k - 2], hull[k - 1], p) <= 0.0) --k;
        hull[k++] = p;
    }
    const std::size_t lower = k + 1;
    for (std::size_t i = points.size() - 1; i-- > 0;) {
        while (k >= lower && turn(hull[k - 2], hull[k - 1], points[i]) <= 0.0) --k;
        hull[k++] = points[i];
    }
    RigidBody::Ring ring(static_cast<Eigen::Index>(k - 1), 2);
    for (std::size_t i = 0; i + 1 < k; ++i) {
        ring(static_cast<Eigen::Index>(i), 0) = hull[i].x();
        ring(static_cast<Eigen::Index>(i), 1) = hull[i].y();
    }
    return ring;
}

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
    if (!(std::isfinite(turn) && std::isfinite(end[0]) && std::isfinite(end[1]))) return false;
    const Eigen::Vector2d from(start[0], start[1]);
    const Eigen::Vector2d to(end[0], end[1]);
    // Every body point stays within radius_ of the origin, which moves in a straight line: a
    // motion in open space is certified by this one capsule.
    const double reach = std::max(from.cwiseAbs().maxCoeff(), to.cwiseAbs().maxCoeff()) + radius_;
    const double rounding = CertifiedMotion::kRoundingSlack * reach;
    if (workspace_.capsule_free(from, to,
                                radius_ * (1.0 + CertifiedMotion::kInflationSlack) + rounding)) {
        return true;
    }
    auto pose_at = [&](double t, double* pose) {
        pose[0] = (1.0 - t) * start[0] + t * end[0];
        pose[1] = (1.0 - t) * start[1] + t * end[1];
        pose[2] = t == 1.0 ? end[2] : start[2] + t * turn;
    };
    return CertifiedMotion::check_pieces(
        [&](double t0, double t1) {
            // Over the piece the body turns by at most half the piece's turn either side of its
            // heading at the middle, moving no point farther than radius_ times that; the rest
            // of the motion is the translation, whose sweep swept_free covers exactly.
            double a[kDimension];
            double b[kDimension];
            pose_at(t0, a);
            pose_at(t1, b);
            const double heading = start[2] + 0.5 * (t0 + t1) * turn;
            const double inflation = 0.5 * (t1 - t0) * std::abs(turn) * radius_ *
                                         (1.0 + CertifiedMotion::kInflationSlack) +
                                     rounding;
            return swept_free(a, b, heading, inflation);
        },
        [&](double t) {
            double pose[kDimension];
            pose_at(t, pose);
            return free_at(pose, 0.0);
        });
}

bool RigidBody::swept_free(const double* a, const double* b, const double heading,
                           const double inflation) const {
    const double at_a[kDimension] = {a[0], a[1], heading};
    const double at_b[kDimension] = {b[0], b[1], heading};
    const Ring first = placed(at_a);
    const Ring last = placed(at_b);
    const Eigen::Index n = first.rows();
    // The region a polygon sweeps in a straight translation is bounded by its edges at both
    // ends and the segments its vertices trace; grown by the inflation, by capsules round them.
    for (Eigen::Index i = 0; i < n; ++i) {
        const Eigen::Index next = (i + 1) % n;
        const Eigen::Vector2d u = first.row(i).transpose();
        const Eigen::Vector2d v = last.row(i).transpose();
        if (!workspace_.capsule_free(u, v, inflation)) return false;
        if (!workspace_.capsule_free(u, first.row(next).transpose(), inflation)) return false;
        if (!workspace_.capsule_free(v, last.row(next).transpose(), inflation)) return false;
    }
    // An obstacle that meets none of those lies wholly inside the swept region or wholly
    // outside it; the hull of both ends holds the region, so one free of obstacles settles it.
    return workspace_.interior_free(convex_hull(first, last));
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
