#pragma once

#include <cmath>

// One full turn and half of one, in radians.
inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kTurn = 2.0 * kPi;

// `angle` mapped into [-pi, pi). Non-finite angles stay non-finite.
inline double wrap_angle(double angle) {
    if (angle >= -kPi && angle < kPi) return angle;
    double wrapped = std::fmod(angle + kPi, kTurn);
    if (wrapped < 0.0) wrapped += kTurn;
    wrapped -= kPi;
    // fmod is exact, but adding a turn back or taking pi off can round onto pi itself.
    return wrapped >= kPi ? -kPi : wrapped;
}

// The signed turn from `from` to `to` the short way round, in [-pi, pi]. Angles exactly half a
// turn apart are as near either way; the turn is then taken downwards from the larger wrapped
// angle, so that a motion and its reverse sweep the same arc: an edge certified one way round
// is the edge travelled the other way.
inline double angle_difference(double from, double to) {
    const double turn = wrap_angle(to - from);
    if (turn == -kPi && wrap_angle(from) < wrap_angle(to)) return kPi;
    return turn;
}
