# Sanitizer builds of the whole tree (scripts/test runs the tests once more in each):
#   -DYUNXIA_ASAN=ON  AddressSanitizer + UndefinedBehaviorSanitizer, any report fails the test; the
#                     standard library's own checks on (_GLIBCXX_ASSERTIONS: bounds of operator[],
#                     front() of an empty container, ...) abort the test too
#   -DYUNXIA_TSAN=ON  ThreadSanitizer
#   -DYUNXIA_FUZZ=ON  clang only: the libFuzzer targets of tests/fuzz, everything instrumented for
#                     them and built with ASan + UBSan (scripts/fuzz)
# Their run-time options and suppressions (third-party frames only) are in tests/sanitizers/.
option(YUNXIA_ASAN "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(YUNXIA_TSAN "Build with ThreadSanitizer" OFF)
option(YUNXIA_FUZZ "Build the libFuzzer targets (clang)" OFF)

if((YUNXIA_ASAN AND YUNXIA_TSAN) OR (YUNXIA_FUZZ AND (YUNXIA_ASAN OR YUNXIA_TSAN)))
  message(FATAL_ERROR "YUNXIA_ASAN, YUNXIA_TSAN and YUNXIA_FUZZ exclude each other")
endif()
if(YUNXIA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "YUNXIA_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++-14)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS)
  add_link_options(-fsanitize=address,undefined)
elseif(YUNXIA_ASAN)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
                      -D_GLIBCXX_ASSERTIONS)
  add_link_options(-fsanitize=address,undefined)
elseif(YUNXIA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
