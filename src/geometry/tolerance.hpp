#pragma once

// Absolute tolerance of the planar geometry: 2^-52, the machine epsilon of double. It bounds
// cross products and squared lengths that count as zero. It deliberately does not scale with
// the coordinates, so it only absorbs rounding noise for coordinates of moderate size.
inline constexpr double kGeometryEpsilon = 0x1p-52;
