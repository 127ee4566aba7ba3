#pragma once

#include <Eigen/Dense>

// Vertices of a polygon, one (x, y) per row in ring order.
using VertexMatrix = Eigen::Matrix<double, Eigen::Dynamic, 2>;

// A closed ring of planar vertices and its orientation. Counter-clockwise rings (orientation +1)
// are solid: their inside is occupied. Clockwise rings (orientation -1) are hollow: their outside
// is occupied, as for the boundary of a workspace. The last vertex joins the first implicitly.
// Immutable once built.
class Polygon {
  public:
    // Plain integer codes thrown by the constructor. They are not std::exception objects on
    // purpose: callers outside C++ only learn that construction failed.
    static constexpr int kTooFewVertices = 1;
    static constexpr int kUndefinedOrientation = 2;

    // Keeps `points` as the ring. Throws kTooFewVertices when it has fewer than three rows and
    // kUndefinedOrientation when compute_orientation finds no turn at its pivot vertex.
    explicit Polygon(VertexMatrix points);

    VertexMatrix get_points() const { return points; }
    int get_n_points() const { return n_points; }
    int get_orientation() const { return orientation; }
    bool is_solid() const { return orientation > 0; }
    bool is_hollow() const { return orientation < 0; }

    // Vertex number i for any integer i, wrapping around the ring: -1 is the last vertex and
    // n_points is vertex 0.
    Eigen::Vector2d vertex(int i) const;

    // The vertex matrix without a copy, for readers that visit every edge.
    const VertexMatrix& vertices() const { return points; }

  private:
    VertexMatrix points;
    int n_points = 0;
    int orientation = 0;
};

// +1 for a counter-clockwise ring, -1 for a clockwise one, 0 when undefined. Judged at a single
// extreme vertex (the lowest, then rightmost, then last in row order) by the turn from its
// predecessor to its successor, with the absolute tolerance kGeometryEpsilon. Also 0 for a matrix
// without rows.
int compute_orientation(const VertexMatrix& points);
