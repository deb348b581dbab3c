# One place for how a test runs: labels, environment, time-out, the Xvfb
# wrapper with its resource lock, and the skip when root is needed.
#
#   marlix_add_test(NAME name COMMAND cmd [args...]
#                   LABELS unit|e2e|gui|root|python... [ENVIRONMENT K=V...]
#                   [TIMEOUT seconds] [XVFB] [ROOT] [UMOCKDEV] [WORKING_DIRECTORY dir])
#   marlix_add_gtest(TARGET target PREFIX prefix LABELS ... [ENVIRONMENT ...]
#                    [TIMEOUT seconds] [XVFB] [ROOT])
#
# Labels: unit (in-process, no peers), e2e (real peers on loopback: broker,
# virtual dongle, servers), gui (a real X server), root (binds ports below
# 1024), python (the virtual dongle's own tests), threads (suites whose
# threads meet: test.sh runs them under ThreadSanitizer). The sanitizer runs
# of test.sh pick suites by label. UMOCKDEV runs the program under
# umockdev-wrapper, whose preload redirects /sys and /dev to a testbed.
include(GoogleTest)

set(MARLIX_XVFB_COMMAND xvfb-run -a -s "-screen 0 1280x800x24")
# Windows builds run their tests under Wine, from the Linux side: every test gets the
# label windows and the throw-away Wine prefix that tests/windows sets up and removes.
set(MARLIX_WINE_RUN bash ${PROJECT_SOURCE_DIR}/tools/windows/wine_run.sh)
set(MARLIX_WINEPREFIX ${PROJECT_BINARY_DIR}/wineprefix)
set(MARLIX_REQUIRE_ROOT ${PROJECT_SOURCE_DIR}/tests/support/require_root.sh)
set(MARLIX_SKIP_CODE 77)

function(_marlix_test_environment out xvfb)
  set(env FENNIC_SINKS=console)
  if(WIN32)
    list(APPEND env WINEPREFIX=${MARLIX_WINEPREFIX} MARLIX_WIN_BIN=${PROJECT_BINARY_DIR}/bin)
  endif()
  if(WIN32)
    # Wine keeps QT_* variables from the program; nothing to set.
  elseif(xvfb)
    list(APPEND env QT_QPA_PLATFORM=xcb)
  else()
    list(APPEND env QT_QPA_PLATFORM=offscreen)
  endif()
  # Sanitizer builds hand their options to every test.
  if(MARLIX_SANITIZER_TEST_ENV)
    list(APPEND env ${MARLIX_SANITIZER_TEST_ENV})
  endif()
  set(${out} ${env} PARENT_SCOPE)
endfunction()

function(_marlix_test_labels out labels xvfb root)
  if(WIN32)
    list(APPEND labels windows)
  endif()
  if(xvfb)
    list(APPEND labels gui)
  endif()
  if(root)
    list(APPEND labels root)
  endif()
  list(REMOVE_DUPLICATES labels)
  set(${out} ${labels} PARENT_SCOPE)
endfunction()

function(marlix_add_test)
  cmake_parse_arguments(T "XVFB;ROOT;UMOCKDEV" "NAME;TIMEOUT;WORKING_DIRECTORY" "COMMAND;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT T_NAME OR NOT T_COMMAND OR NOT T_LABELS)
    message(FATAL_ERROR "marlix_add_test: NAME, COMMAND and LABELS are required")
  endif()
  set(cmd ${T_COMMAND})
  if(T_UMOCKDEV)
    set(cmd umockdev-wrapper ${cmd})
  endif()
  if(T_XVFB)
    set(cmd ${MARLIX_XVFB_COMMAND} ${cmd})
  endif()
  if(T_ROOT)
    set(cmd bash ${MARLIX_REQUIRE_ROOT} ${cmd})
  endif()
  if(T_WORKING_DIRECTORY)
    add_test(NAME ${T_NAME} COMMAND ${cmd} WORKING_DIRECTORY ${T_WORKING_DIRECTORY})
  else()
    add_test(NAME ${T_NAME} COMMAND ${cmd})
  endif()
  _marlix_test_environment(env "${T_XVFB}")
  if(T_UMOCKDEV)
    # The preload comes before a sanitizer's runtime; ASan must accept that.
    list(TRANSFORM env REPLACE "^(ASAN_OPTIONS=.*)$" "\\1:verify_asan_link_order=0")
  endif()
  list(APPEND env ${T_ENVIRONMENT})
  _marlix_test_labels(labels "${T_LABELS}" "${T_XVFB}" "${T_ROOT}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES
    LABELS "${labels}" ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT} SKIP_RETURN_CODE ${MARLIX_SKIP_CODE})
  if(T_XVFB)
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK xvfb)
  endif()
  if(WIN32 AND NOT T_NAME MATCHES "^windows\\.wine_prefix")
    set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED wine_prefix)
    # A window needs a Wine server that holds no other display.
    if(T_XVFB)
      set_tests_properties(${T_NAME} PROPERTIES RUN_SERIAL TRUE)
    endif()
  endif()
endfunction()

function(marlix_add_gtest)
  cmake_parse_arguments(T "XVFB;ROOT" "TARGET;PREFIX;TIMEOUT" "LABELS;ENVIRONMENT" ${ARGN})
  if(NOT T_TARGET OR NOT T_PREFIX OR NOT T_LABELS)
    message(FATAL_ERROR "marlix_add_gtest: TARGET, PREFIX and LABELS are required")
  endif()
  if(WIN32)
    # Under Wine one test per program: starting Wine for every case would cost more
    # than the cases.
    set(cmd ${MARLIX_WINE_RUN})
    if(T_XVFB)
      list(APPEND cmd --gui)
    endif()
    set(xvfb_arg)
    if(T_XVFB)
      set(xvfb_arg XVFB)
    endif()
    set(root_arg)
    if(T_ROOT)
      set(root_arg ROOT)
    endif()
    marlix_add_test(NAME ${T_PREFIX}.${T_TARGET} COMMAND ${cmd} $<TARGET_FILE:${T_TARGET}>
      LABELS ${T_LABELS} ENVIRONMENT ${T_ENVIRONMENT} TIMEOUT ${T_TIMEOUT} ${xvfb_arg} ${root_arg})
    return()
  endif()
  # Wrappers go in front of the test program, for the listing and every case
  # (the listing runs outside the test's environment, so a sanitizer build's
  # options travel here too).
  set(wrapper)
  if(MARLIX_SANITIZER_TEST_ENV)
    list(APPEND wrapper /usr/bin/env ${MARLIX_SANITIZER_TEST_ENV})
  endif()
  if(T_ROOT)
    list(APPEND wrapper bash ${MARLIX_REQUIRE_ROOT})
  endif()
  if(T_XVFB)
    list(APPEND wrapper ${MARLIX_XVFB_COMMAND})
  endif()
  if(wrapper)
    set_target_properties(${T_TARGET} PROPERTIES CROSSCOMPILING_EMULATOR "${wrapper}")
  endif()
  _marlix_test_environment(env "${T_XVFB}")
  list(APPEND env ${T_ENVIRONMENT})
  _marlix_test_labels(labels "${T_LABELS}" "${T_XVFB}" "${T_ROOT}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # gtest_discover_tests cannot carry list-valued properties; a script run
  # after its own sets them on every discovered case.
  set(props "LABELS [==[${labels}]==] ENVIRONMENT [==[${env}]==] TIMEOUT ${T_TIMEOUT} SKIP_RETURN_CODE ${MARLIX_SKIP_CODE}")
  if(T_XVFB)
    string(APPEND props " RESOURCE_LOCK xvfb")
  endif()
  gtest_discover_tests(${T_TARGET} TEST_PREFIX "${T_PREFIX}." DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE PRE_TEST TEST_LIST ${T_TARGET}_TESTS)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${T_TARGET}_properties.cmake)
  file(WRITE ${script} "if(${T_TARGET}_TESTS)\n  set_tests_properties(\${${T_TARGET}_TESTS} PROPERTIES ${props})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
