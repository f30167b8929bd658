# quay_add_test(NAME SOURCES a_test.cpp ... LIBS lib ... [ENV VAR=value ...] [LABELS label ...])
#
# Declares one GoogleTest executable and registers each of its test cases with CTest.
# Tests find the loopback PostgreSQL and FTP servers through the QUAY_TEST_* variables
# that scripts/with-test-servers exports.
if(QUAY_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  enable_testing()
endif()

function(quay_add_test name)
  if(NOT QUAY_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} quay_testing GTest::gtest GTest::gtest_main)
  set(props "")
  if(ARG_ENV OR ARG_LABELS)
    set(props PROPERTIES)
    if(ARG_ENV)
      list(APPEND props ENVIRONMENT "${ARG_ENV}")
    endif()
    if(ARG_LABELS)
      list(APPEND props LABELS "${ARG_LABELS}")
      # The ThreadSanitizer stage builds only these (the target concurrency_tests).
      if("concurrency" IN_LIST ARG_LABELS)
        set_property(GLOBAL APPEND PROPERTY QUAY_CONCURRENCY_TESTS ${name})
      endif()
    endif()
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    ${props})
endfunction()
