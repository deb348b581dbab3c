# Sanitizer and fuzzer instrumentation for the whole tree (CMakePresets.json
# names the usual combinations). Tests get the matching runtime options
# through MARLIX_SANITIZER_TEST_ENV (cmake/marlix_test.cmake).
set(MARLIX_SANITIZER_TEST_ENV "")
set(_marlix_suppressions ${PROJECT_SOURCE_DIR}/tools/sanitizers)
if(MARLIX_SANITIZE)
  add_compile_options(-fsanitize=${MARLIX_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${MARLIX_SANITIZE})
  if(MARLIX_SANITIZE MATCHES "address")
    list(APPEND MARLIX_SANITIZER_TEST_ENV
      "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0"
      "LSAN_OPTIONS=suppressions=${_marlix_suppressions}/lsan.supp:print_suppressions=0"
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=${_marlix_suppressions}/ubsan.supp")
  endif()
  if(MARLIX_SANITIZE MATCHES "thread")
    list(APPEND MARLIX_SANITIZER_TEST_ENV
      "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${_marlix_suppressions}/tsan.supp")
  endif()
endif()
if(MARLIX_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "MARLIX_BUILD_FUZZ needs clang (libFuzzer)")
  endif()
  # Coverage for the fuzzers in every library they reach.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
