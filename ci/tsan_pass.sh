#!/bin/sh
# Thread tests under ThreadSanitizer.
#
# Builds both native modules with -fsanitize=thread into build/tsan and a venv of their own
# (.venv-tsan, or $TSAN_VENV), then runs tests/package/test_threads.py with the sanitizer runtime
# preloaded, since the interpreter itself is not instrumented. Any report stops the run with
# a non-zero status. Extra arguments go to pytest; TSAN_SKIP_BUILD=1 reuses the last build.
set -eu
cd "$(dirname "$0")/.."
VENV=${TSAN_VENV:-.venv-tsan}
TSAN_FLAGS="-fsanitize=thread -g -O1 -fno-omit-frame-pointer"

if [ "${TSAN_SKIP_BUILD:-0}" != 1 ]; then
    [ -x "$VENV/bin/python" ] || python3 -m venv "$VENV"
    "$VENV/bin/python" -m pip install -q scikit-build-core 'pybind11>=2.12,<3' cmeel-eigen \
        ninja numpy pytest hypothesis
    CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2} \
        "$VENV/bin/python" -m pip install -q --no-build-isolation --no-deps . \
        --config-settings=build-dir=build/tsan \
        --config-settings=cmake.build-type=RelWithDebInfo \
        "--config-settings=cmake.define.CMAKE_CXX_FLAGS=$TSAN_FLAGS" \
        "--config-settings=cmake.define.CMAKE_MODULE_LINKER_FLAGS=-fsanitize=thread" \
        "--config-settings=cmake.define.CMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread" \
        "--config-settings=cmake.define.CMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF"
fi

# The modules must really be instrumented, or the pass would prove nothing.
for module in "$VENV"/lib/python*/site-packages/_tessaroid*.so \
    "$VENV"/lib/python*/site-packages/tessaroid/_planning*.so; do
    if ! nm -D "$module" | grep -q __tsan_; then
        echo "tsan_pass: $module is not built with ThreadSanitizer" >&2
        exit 1
    fi
done

LD_PRELOAD=$(g++ -print-file-name=libtsan.so) \
TSAN_OPTIONS="halt_on_error=1 abort_on_error=0 exitcode=66 report_signal_unsafe=0 \
second_deadlock_stack=1 history_size=4 suppressions=$PWD/ci/tsan.supp" \
    "$VENV/bin/python" -m pytest -q -p no:cacheprovider -p no:randomly tests/package/test_threads.py "$@"
