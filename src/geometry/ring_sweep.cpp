#include "geometry/ring_sweep.hpp"

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

struct Point {
    double x;
    double y;
};

bool lexicographically_below(const Point& a, const Point& b) {
    return a.x < b.x || (a.x == b.x && a.y < b.y);
}

// The sign of the turn o -> a -> b.
int turn(const Point& o, const Point& a, const Point& b) {
    const double value = (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    return (value > 0.0) - (value < 0.0);
}

// Whether p, collinear with a and b, lies in their box.
bool within(const Point& p, const Point& a, const Point& b) {
    return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
           p.y <= std::max(a.y, b.y);
}

class Sweep {
  public:
    Sweep(const double* xy, std::size_t n) : n_(n), start_(n), end_(n), low_(n), high_(n) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t next = (i + 1) % n;
            start_[i] = {xy[2 * i], xy[2 * i + 1]};
            end_[i] = {xy[2 * next], xy[2 * next + 1]};
            const bool swap = lexicographically_below(end_[i], start_[i]);
            low_[i] = swap ? end_[i] : start_[i];
            high_[i] = swap ? start_[i] : end_[i];
        }
    }

    RingSweep run() {
        // Event e < n: edge e enters at its low end; e >= n: edge e - n leaves at its high end.
        // By x, then y, then entries first; ties keep the order of the events' numbers.
        std::vector<std::size_t> events(2 * n_);
        std::iota(events.begin(), events.end(), std::size_t{0});
        std::stable_sort(events.begin(), events.end(), [this](std::size_t a, std::size_t b) {
            const Point& p = at(a);
            const Point& q = at(b);
            if (p.x != q.x) return p.x < q.x;
            if (p.y != q.y) return p.y < q.y;
            return (a >= n_) < (b >= n_);
        });
        std::vector<std::size_t> status;
        const auto below = [this](std::size_t listed, std::size_t edge) {
            return compare(listed, edge) < 0;
        };
        for (const std::size_t event : events) {
            const bool leaving = event >= n_;
            const std::size_t edge = leaving ? event - n_ : event;
            const auto found = std::lower_bound(status.begin(), status.end(), edge, below);
            const auto at_index = static_cast<std::size_t>(found - status.begin());
            if (leaving) {
                if (found == status.end() || *found != edge) return {RingSweep::Outcome::kLost};
                status.erase(found);
                if (at_index > 0 && at_index < status.size()) {
                    const std::size_t a = status[at_index - 1];
                    const std::size_t b = status[at_index];
                    if (meet(a, b)) return fault(a, b);
                }
                continue;
            }
            status.insert(found, edge);
            if (at_index > 0 && meet(edge, status[at_index - 1])) {
                return fault(edge, status[at_index - 1]);
            }
            if (at_index + 1 < status.size() && meet(edge, status[at_index + 1])) {
                return fault(edge, status[at_index + 1]);
            }
        }
        return {};
    }

  private:
    const Point& at(std::size_t event) const {
        return event < n_ ? low_[event] : high_[event - n_];
    }

    RingSweep fault(std::size_t a, std::size_t b) const {
        return {RingSweep::Outcome::kFault, static_cast<std::int64_t>(std::min(a, b)),
                static_cast<std::int64_t>(std::max(a, b))};
    }

    // -1 when edge a lies below edge b where the sweep crosses both, 1 above, 0 for the same
    // edge. The later-starting edge's ends are tested against the other's line; collinear
    // edges take a fixed order.
    int compare(std::size_t a, std::size_t b) const {
        if (a == b) return 0;
        Point a0 = low_[a];
        Point a1 = high_[a];
        Point b0 = low_[b];
        Point b1 = high_[b];
        int flip = 1;
        if (lexicographically_below(a0, b0)) {
            std::swap(a0, b0);
            std::swap(a1, b1);
            flip = -1;
        }
        const double dx = b1.x - b0.x;
        const double dy = b1.y - b0.y;
        double value = dx * (a0.y - b0.y) - dy * (a0.x - b0.x);
        if (value == 0.0) value = dx * (a1.y - b0.y) - dy * (a1.x - b0.x);
        if (value == 0.0) return a > b ? 1 : -1;
        return value > 0.0 ? flip : -flip;
    }

    // Whether edges a and b, not neighbours in the ring, share a point.
    bool meet(std::size_t a, std::size_t b) const {
        const std::size_t gap = (a + n_ - b) % n_;
        if (gap == 1 || gap == n_ - 1) return false;
        const Point& p1 = start_[a];
        const Point& p2 = end_[a];
        const Point& q1 = start_[b];
        const Point& q2 = end_[b];
        const int d1 = turn(q1, q2, p1);
        const int d2 = turn(q1, q2, p2);
        const int d3 = turn(p1, p2, q1);
        const int d4 = turn(p1, p2, q2);
        return (d1 * d2 < 0 && d3 * d4 < 0) || (d1 == 0 && within(p1, q1, q2)) ||
               (d2 == 0 && within(p2, q1, q2)) || (d3 == 0 && within(q1, p1, p2)) ||
               (d4 == 0 && within(q2, p1, p2));
    }

    std::size_t n_;
    std::vector<Point> start_;  // edge i as the ring runs: vertex i to vertex i + 1
    std::vector<Point> end_;
    std::vector<Point> low_;  // edge i with its lexicographically smaller end first
    std::vector<Point> high_;
};

}  // namespace

RingSweep sweep_ring_edges(const double* xy, std::size_t n) {
    if (n < 4) return {};
    return Sweep(xy, n).run();
}
