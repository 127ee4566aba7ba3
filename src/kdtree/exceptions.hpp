#pragma once

#include <exception>

// Thrown when a state's length differs from the length its structure holds.
// The kd-tree throws it bare; the roadmap passes a message of its own.
struct BadStateSizeException : public std::exception {
    BadStateSizeException() = default;
    explicit BadStateSizeException(const char* message) : message(message) {}

    const char* what() const noexcept override {
        return message != nullptr ? message
                                  : "Given state does not have the same size as data structure's state.";
    }

    // Static, zero-terminated text, or null for the default wording.
    const char* message = nullptr;
};

// Thrown by a nearest query on a tree that holds no state.
struct EmptyTreeException : public std::exception {
    const char* what() const noexcept override {
        return "Cannot perform this operation on an empty tree.";
    }
};
