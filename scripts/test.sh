#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite three times over:
#   1. Release (GCC), every test and benchmark target;
#   2. AddressSanitizer + UndefinedBehaviorSanitizer (Clang), every test plus a short fuzzing run
#      of the saved-state parser;
#   3. ThreadSanitizer (Clang), the suites labelled "threads".
# `bash scripts/test.sh release` runs only the first; `sanitize` or `tsan` only that one.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

MODE=${1:-all}
CTEST_ARGS=(--output-on-failure --parallel "$JOBS" --timeout 900)
# Sanitizer trees: light optimisation and line tables keep JUCE's large units quick to compile
# while reports still carry file and line.
SANITIZER_FLAGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only"
                 "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" -DDRALVENOR_BENCH=OFF)

install_missing_packages "${MAIN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

# Tests run headless unless tools/with-xvfb gives them a private X server (CTest sets the same for
# the suites it runs; this covers the thread-sanitizer stage, which runs them directly).
export DISPLAY=:9999

if [[ $MODE == all || $MODE == release ]]; then
    configure_and_build ON
    ctest --test-dir "$BUILD_DIR" "${CTEST_ARGS[@]}"
fi

if [[ $MODE == all || $MODE == sanitize ]]; then
    SANITIZE_DIR=${BUILD_DIR}-sanitize
    CC=clang CXX=clang++ cmake -S "$ROOT" -B "$SANITIZE_DIR" -G Ninja "${SANITIZER_FLAGS[@]}" \
        -DDRALVENOR_SANITIZE=ON -DDRALVENOR_FUZZ=ON
    cmake --build "$SANITIZE_DIR" --parallel "$JOBS"
    ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
    LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$ROOT/tests/lsan.supp:print_suppressions=0} \
    UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
        ctest --test-dir "$SANITIZE_DIR" "${CTEST_ARGS[@]}"
fi

if [[ $MODE == all || $MODE == tsan ]]; then
    TSAN_DIR=${BUILD_DIR}-tsan
    CC=clang CXX=clang++ cmake -S "$ROOT" -B "$TSAN_DIR" -G Ninja "${SANITIZER_FLAGS[@]}" \
        -DDRALVENOR_TSAN=ON
    cmake --build "$TSAN_DIR" --parallel "$JOBS" --target dralvenor_thread_tests
    while read -r suite; do
        [ -n "$suite" ] || continue
        echo "ThreadSanitizer: $suite"
        TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} "$suite" --gtest_brief=1
    done < "$TSAN_DIR/thread_tests.txt"
fi
