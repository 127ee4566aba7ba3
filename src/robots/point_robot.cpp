/*
 * Answers point states one at a time and motions in runs, relying on the workspace to say how many
 * leading segments are free. The flat arrays hold x and y at the start of each item.
 */
#include "robots/point_robot.hpp"

#include <Eigen/Dense>
#include <algorithm>

void PointRobot::valid_states(const double* states, const std::size_t n, std::uint8_t* out) const {
    for (std::size_t i = 0; i < n; ++i) {
        const Eigen::Vector2d point(states[i * kDimension], states[i * kDimension + 1]);
        out[i] = workspace_.point_free(point) ? 1 : 0;
    }
    count_checks(n);
}

void PointRobot::valid_motions(const double* starts, const double* ends, const std::size_t n,
                               std::uint8_t* out) const {
    // Runs of free motions come back from one workspace question each; a blocked one ends a run.
    std::size_t m = 0;
    // If only the third of five motions is blocked, the first pass writes 1, 1, 0 and the next
    // asks about the last two. Consuming the blocked one guarantees progress even when the free
    // run is empty.
    while (m < n) {
        const std::size_t offset = m * kDimension;
        const std::size_t free =
            workspace_.segments_free_prefix(starts + offset, ends + offset, n - m, kDimension);
        std::fill(out + m, out + m + free, std::uint8_t{1});
        m += free;
        if (m < n) out[m++] = 0;
    }
    count_checks(n);
}

bool PointRobot::separated(const double* a, const double* b) const {
    return workspace_.separated(Eigen::Vector2d(a[0], a[1]), Eigen::Vector2d(b[0], b[1]), 0.0);
}

bool PointRobot::all_motions_valid(const double* starts, const double* ends, const std::size_t n,
                                   const std::size_t width) const {
    const std::size_t free = workspace_.segments_free_prefix(starts, ends, n, width);
    // The blocked motion counts as checked but those after it do not: 2 free out of 5 counts 3.
    count_checks(free < n ? free + 1 : n);
    return free == n;
}
