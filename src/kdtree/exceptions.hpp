#pragma once

#include <exception>
#include <memory>
#include <string>

// Thrown when a state's length differs from the length its structure holds.
// The kd-tree throws it bare; the roadmap passes a message of its own, and callers that
// want to name the sizes involved compose one.
struct BadStateSizeException : public std::exception {
    BadStateSizeException() = default;
    explicit BadStateSizeException(const char* message) : message(message) {}
    explicit BadStateSizeException(const std::string& composed)
        : composed(std::make_shared<const std::string>(composed)) {}

    const char* what() const noexcept override {
        if (composed) return composed->c_str();
        return message != nullptr
                   ? message
                   : "Given state does not have the same size as data structure's state.";
    }

    // Static, zero-terminated text, or null for the default wording.
    const char* message = nullptr;
    // A message built at the throw site; shared so that copying the exception cannot throw.
    std::shared_ptr<const std::string> composed;
};

// Thrown by a nearest query on a tree that holds no state.
struct EmptyTreeException : public std::exception {
    const char* what() const noexcept override {
        return "Cannot perform this operation on an empty tree.";
    }
};
