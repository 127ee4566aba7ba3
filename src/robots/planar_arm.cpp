/*
 * Checks states and motions of a jointed arm by placing its links and asking the workspace about
 * one capsule per link. A state needs its joint limits met and its links free. A motion first gets
 * a travel bound for each link, then goes to the bisection in CertifiedMotion, which calls back
 * into free_at with links widened for a piece or at their plain width for a single configuration.
 * The constructor validates everything the queries later index or multiply without checking.
 */
#include "robots/planar_arm.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "cspace/angle.hpp"
#include "robots/certified_motion.hpp"

namespace {

// Called from the constructor's initializer list, so bad lengths throw before reach_ is computed
// from them.
const std::vector<double>& checked_lengths(const std::vector<double>& lengths) {
    if (lengths.empty()) throw std::invalid_argument("PlanarArm: an arm needs at least one link");
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        if (!(std::isfinite(lengths[i]) && lengths[i] > 0.0)) {
            throw std::invalid_argument("PlanarArm: link " + std::to_string(i) +
                                        " must have a finite positive length, not " +
                                        std::to_string(lengths[i]));
        }
    }
    return lengths;
}

}  // namespace

std::vector<double> planar_arm_weights(const std::vector<double>& lengths) {
    std::vector<double> reach(lengths.size());
    double beyond = 0.0;
    // Summing from the tip inwards gives each joint its own link plus everything after it: lengths
    // 3, 2, 1 give 6, 3, 1.
    for (std::size_t i = lengths.size(); i-- > 0;) {
        beyond += lengths[i];
        reach[i] = beyond;
    }
    return reach;
}

PlanarArm::PlanarArm(const Workspace& workspace, const Eigen::Vector2d& base,
                     std::vector<double> lengths, const double width, std::vector<Limits> limits)
    : workspace_(workspace),
      base_(base),
      lengths_(checked_lengths(lengths)),
      width_(width),
      limits_(std::move(limits)),
      reach_(planar_arm_weights(lengths_)) {
    if (!base.allFinite()) throw std::invalid_argument("PlanarArm: base must be finite");
    if (!(std::isfinite(width) && width >= 0.0)) {
        throw std::invalid_argument("PlanarArm: width must be finite and not negative, not " +
                                    std::to_string(width));
    }
    // Later loops index limits_ by joint number, so there must be an entry even for a joint
    // without limits.
    if (limits_.size() != lengths_.size()) {
        throw std::invalid_argument("PlanarArm: " + std::to_string(lengths_.size()) +
                                    " links but limits for " + std::to_string(limits_.size()));
    }
    for (std::size_t i = 0; i < limits_.size(); ++i) {
        if (!limits_[i]) continue;
        const auto [low, high] = *limits_[i];
        if (!(std::isfinite(low) && std::isfinite(high) && low < high)) {
            throw std::invalid_argument("PlanarArm: limits of joint " + std::to_string(i) +
                                        " must be finite with low < high, not (" +
                                        std::to_string(low) + ", " + std::to_string(high) + ")");
        }
    }
}

Eigen::Matrix<double, Eigen::Dynamic, 2> PlanarArm::joints(const double* angles) const {
    const Eigen::Index n = static_cast<Eigen::Index>(lengths_.size());
    Eigen::Matrix<double, Eigen::Dynamic, 2> points(n + 1, 2);
    points.row(0) = base_.transpose();
    double heading = 0.0;
    for (Eigen::Index i = 0; i < n; ++i) {
        // Joint angles are relative, so the running sum is the link's absolute direction: angles
        // 0.5 and 0.25 point the second link at 0.75.
        heading += angles[i];
        const double length = lengths_[static_cast<std::size_t>(i)];
        points(i + 1, 0) = points(i, 0) + length * std::cos(heading);
        points(i + 1, 1) = points(i, 1) + length * std::sin(heading);
    }
    return points;
}

bool PlanarArm::within_limits(const double* angles) const {
    for (std::size_t i = 0; i < limits_.size(); ++i) {
        // Applies to joints without limits too, so NaN and infinite angles never reach the
        // trigonometry through a state check.
        if (!std::isfinite(angles[i])) return false;
        if (limits_[i] && !(limits_[i]->first <= angles[i] && angles[i] <= limits_[i]->second)) {
            return false;
        }
    }
    return true;
}

bool PlanarArm::free_at(const double* angles, const double inflation) const {
    // With null weights every link grows by the same inflation and the scale is not read.
    return free_at(angles, 0.0, nullptr, inflation);
}

bool PlanarArm::free_at(const double* angles, const double scale, const double* weights,
                        const double inflation) const {
    const Eigen::Matrix<double, Eigen::Dynamic, 2> points = joints(angles);
    for (Eigen::Index i = 0; i + 1 < points.rows(); ++i) {
        const double grown = weights == nullptr
                                 ? inflation
                                 : scale * weights[static_cast<std::size_t>(i)] + inflation;
        if (!workspace_.capsule_free(points.row(i).transpose(), points.row(i + 1).transpose(),
                                     0.5 * width_ + grown)) {
            return false;
        }
    }
    return true;
}

bool PlanarArm::motion_free(const double* start, const double* end) const {
    const std::size_t n = lengths_.size();
    // Testing the end is enough for the limits: a limited joint moves linearly between two values,
    // and an interval holding both holds everything between them. The start is taken as valid.
    if (!within_limits(end)) return false;
    std::vector<double> turn(n);
    for (std::size_t j = 0; j < n; ++j) {
        // A limited joint turns directly from start to end, since going round the other way could
        // leave its interval. A joint without limits follows angle_difference.
        turn[j] = limits_[j] ? end[j] - start[j] : angle_difference(start[j], end[j]);
        if (!std::isfinite(turn[j])) return false;  // a NaN bound certifies nothing
    }
    // How far the whole motion can move a point of link i: a turn of joint j <= i moves it by
    // at most its distance from joint j, at most the links j..i end to end, times the turn.
    // Joints beyond the link do not move it, so links near the base grow far less than the
    // bound on the whole arm would make them.
    std::vector<double> travel(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        double span = 0.0;
        // Walking from link i back to the base lets span grow by one link per joint. With lengths
        // 2, 1 and turns 0.5, 0.2, link 0 gets 2 * 0.5 = 1.0 and link 1 gets 1 * 0.2 + 3 * 0.5 =
        // 1.7.
        for (std::size_t j = i + 1; j-- > 0;) {
            span += lengths_[j];
            travel[i] += span * std::abs(turn[j]);
        }
    }
    // Bounds every coordinate of the arm in any pose: the base's larger coordinate, the fully
    // stretched arm and half the width.
    const double reach =
        std::max(std::abs(base_.x()), std::abs(base_.y())) + reach_.front() + 0.5 * width_;
    const double rounding = CertifiedMotion::kRoundingSlack * reach;
    std::vector<double> angles(n);
    // Each call overwrites the same buffer, so a returned pointer is good only until the next
    // call; each free_at finishes with it before then.
    auto angles_at = [&](double t) {
        for (std::size_t j = 0; j < n; ++j) {
            // At t = 1 the given end is used as it stands, because start plus turn may differ from
            // it by rounding or by full turns.
            angles[j] = t == 1.0     ? end[j]
                        : limits_[j] ? (1.0 - t) * start[j] + t * end[j]
                                     : start[j] + t * turn[j];
        }
        return angles.data();
    };
    return CertifiedMotion::check_pieces(
        [&](double t0, double t1) {
            // Over the piece every point of link i stays within half the piece's share of
            // travel[i] of where it is at the piece's middle.
            const double scale = 0.5 * (t1 - t0) * (1.0 + CertifiedMotion::kInflationSlack);
            // For the whole motion scale is about 0.5, so a link with travel 1.7 is widened by
            // about 0.85; each halving of the piece halves that.
            return free_at(angles_at(0.5 * (t0 + t1)), scale, travel.data(), rounding);
        },
        [&](double t) { return free_at(angles_at(t), 0.0); });
}

void PlanarArm::valid_states(const double* states, const std::size_t n, std::uint8_t* out) const {
    const std::size_t d = lengths_.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double* angles = states + i * d;
        // Limits come first, which spares the workspace questions for a state already ruled out.
        out[i] = within_limits(angles) && free_at(angles, 0.0) ? 1 : 0;
    }
    count_checks(n);
}

void PlanarArm::valid_motions(const double* starts, const double* ends, const std::size_t n,
                              std::uint8_t* out) const {
    const std::size_t d = lengths_.size();
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = motion_free(starts + i * d, ends + i * d) ? 1 : 0;
    }
    count_checks(n);
}
