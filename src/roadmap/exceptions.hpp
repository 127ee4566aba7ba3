#pragma once

#include <exception>

// Thrown by roadmap lookups of a state that the roadmap does not hold.
struct MissingStateRoadmapException : public std::exception {
    const char* what() const noexcept override { return "Given state is missing from the Roadmap"; }
};
