# Sanitizer builds of the whole tree (scripts/test runs the tests once more in each):
#   -DYUNXIA_ASAN=ON  AddressSanitizer + UndefinedBehaviorSanitizer, any report fails the test
#   -DYUNXIA_TSAN=ON  ThreadSanitizer
# Their run-time options and suppressions (third-party frames only) are in tests/sanitizers/.
option(YUNXIA_ASAN "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(YUNXIA_TSAN "Build with ThreadSanitizer" OFF)

if(YUNXIA_ASAN AND YUNXIA_TSAN)
  message(FATAL_ERROR "YUNXIA_ASAN and YUNXIA_TSAN cannot be combined")
endif()
if(YUNXIA_ASAN)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(YUNXIA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
