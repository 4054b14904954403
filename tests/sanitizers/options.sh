# Run-time options of the sanitizer builds; scripts/test sources this before their ctest runs
# (source it too when running build-asan/ or build-tsan/ tests by hand). Any report fails the test.
sanitizers=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$sanitizers/lsan.supp"
# QProcess forks from a threaded process and then execs (die_after_fork=0).
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$sanitizers/tsan.supp"
unset sanitizers
