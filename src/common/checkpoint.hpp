#pragma once

#include <functional>

// Called now and then by long native work (sampling, building, searching), so that a caller can
// abandon it by throwing, for example when the user presses Ctrl-C. An empty one is never called.
using Checkpoint = std::function<void()>;

// Calls `checkpoint` when it is set.
inline void call_checkpoint(const Checkpoint& checkpoint) {
    if (checkpoint) checkpoint();
}
