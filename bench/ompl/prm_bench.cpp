// OMPL's PRM in the benchmark's polygon world, with a native validity checker.
//
// Usage: prm_bench WORLD_FILE NODES K SEED
//   Prints one JSON object: {"seconds": ..., "nodes": ..., "edges": ..., "peak_kib": ...}
// or:    prm_bench WORLD_FILE check
//   Reads segments "x1 y1 x2 y2", one a line, from standard input and prints 1 for each that
//   the motion validator accepts, 0 otherwise, so that the bench can compare the checkers.
//
// The world file holds the sampling bounds and the obstacles, written by bench/polygon_world.py:
//   bounds X_LOW X_HIGH Y_LOW Y_HIGH
//   polygon N   followed by N lines "x y", one per vertex, counter-clockwise (solid)
// The checks follow the same semantics as tessaroid's PolygonSpace: a state is valid when it lies
// in no obstacle, a motion when its segment touches no obstacle edge and does not lie inside one.

#include <iostream>
#include <string>

#include "bench_common.hpp"
#include "polygon_checks.hpp"

using namespace bench_world;

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[2]) == "check") {
        const World world = read_world(argv[1]);
        return bench_common::answer_segments([&world](double ax, double ay, double bx, double by) {
            return segment_free({ax, ay}, {bx, by}, world);
        });
    }
    if (argc != 5) {
        std::cerr << "usage: prm_bench WORLD_FILE NODES K SEED | prm_bench WORLD_FILE check\n";
        return 2;
    }
    const World world = read_world(argv[1]);
    const unsigned long nodes = std::stoul(argv[2]);
    const auto k = static_cast<unsigned int>(std::stoul(argv[3]));
    bench_common::seed_and_log(argv[4], ompl::msg::LOG_WARN);
    const auto [si, motions] = bench_common::plane<PolygonValidityChecker, PolygonMotionValidator>(
        world, world.x_low, world.x_high, world.y_low, world.y_high);
    return bench_common::grow_prm_and_report(si, nodes, k);
}
