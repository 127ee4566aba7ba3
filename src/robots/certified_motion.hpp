#pragma once

#include <cstddef>
#include <deque>

// Certifies a motion of a body by bisection on a displacement bound, never by sampling at a
// fixed resolution.
//
// The caller knows `travel`: a bound on how far any point of the body moves over the whole
// motion, growing linearly with the motion's parameter (a piece [t0, t1] moves every point by at
// most (t1 - t0) * travel). Over a piece, every point of the body stays within
// h = (t1 - t0) / 2 * travel of where it is at the piece's midpoint, so if the body at the
// midpoint, inflated by h, is free, the whole piece is free. A piece that fails is split in
// two at its midpoint after the body there has been checked exactly: a body in collision there
// ends the motion as invalid, otherwise both halves are tried. Pieces are taken coarsest first,
// so a collision anywhere along the motion is usually met after few checks.
//
// A motion that still has uncertified pieces after kMaxPieces checks, or needs pieces finer than
// kMaxDepth halvings, is reported invalid: it passes so close to an obstacle that certifying it
// would cost more than it is worth, and a wrong "valid" would be worse.
struct CertifiedMotion {
    // Most pieces one motion may look at.
    static constexpr std::size_t kMaxPieces = 4096;
    // Most halvings of the motion's parameter: pieces of 2^-24 of the motion.
    static constexpr int kMaxDepth = 24;
    // Relative widening of each piece's inflation, so that the rounding of the bound itself
    // cannot make a certificate wrong.
    static constexpr double kInflationSlack = 1e-9;
    // Absolute widening, as a share of the largest coordinate the body reaches: the placed
    // body at a midpoint is rounded by a few units in the last place of its coordinates, which
    // a fine piece's inflation alone may not cover.
    static constexpr double kRoundingSlack = 1e-12;

    // `inflated_free(t, h)`: whether the body at parameter t, grown by h >= 0 on every side, is
    // free. `state_free(t)`: whether the body at t is free. `reach`: the largest absolute
    // coordinate of any point of the body along the motion (a bound will do). The start
    // (t = 0) is taken as valid; the end is checked first.
    template <typename InflatedFree, typename StateFree>
    static bool check(double travel, double reach, InflatedFree inflated_free,
                      StateFree state_free) {
        // A NaN bound certifies nothing.
        if (!(travel >= 0.0) || !(reach >= 0.0)) return false;
        const double rounding = kRoundingSlack * reach;
        return check_pieces(
            [&](double t0, double t1) {
                const double inflation =
                    0.5 * (t1 - t0) * travel * (1.0 + kInflationSlack) + rounding;
                return inflated_free(0.5 * (t0 + t1), inflation);
            },
            state_free);
    }

    // The same bisection with any certificate of a piece: `piece_free(t0, t1)` must be true only
    // when everything the body sweeps between parameters t0 and t1 is free.
    template <typename PieceFree, typename StateFree>
    static bool check_pieces(PieceFree piece_free, StateFree state_free) {
        if (!state_free(1.0)) return false;
        struct Piece {
            double t0;
            double t1;
            int depth;
        };
        std::deque<Piece> pieces{{0.0, 1.0, 0}};
        std::size_t looked_at = 0;
        while (!pieces.empty()) {
            const Piece piece = pieces.front();
            pieces.pop_front();
            if (piece_free(piece.t0, piece.t1)) continue;
            const double middle = 0.5 * (piece.t0 + piece.t1);
            if (!state_free(middle)) return false;
            if (++looked_at >= kMaxPieces || piece.depth + 1 > kMaxDepth) return false;
            pieces.push_back({piece.t0, middle, piece.depth + 1});
            pieces.push_back({middle, piece.t1, piece.depth + 1});
        }
        return true;
    }
};
