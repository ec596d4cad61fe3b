# Run at build time, after a test program is linked: lists its tests and writes CTest entries that
# each run a group of them, every test in a process of its own forked by the program's main (see
# tests/support/TestSupport.cpp, --each). Tests whose names match CLOCK_REGEX (those that read a
# time of day) form groups of their own, labelled "clock" beside LABEL, so the run at a fixed hour
# can take them alone.
#
# Inputs: TEST_EXECUTABLE, TEST_TARGET, CTEST_FILE, GROUP_SIZE, TEST_LIMIT, LABEL, CLOCK_REGEX,
# CLOCK_EXCEPT (names that match it are not clock tests), EXTRA_PROPERTIES (further "NAME value" pairs for set_tests_properties, as CMake code).
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE listed TIMEOUT 120)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${listed}):\n${listing}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(plain "")
set(clock "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "[ ]+#.*$" "" line "${line}")
  if(line STREQUAL "")
    continue()
  endif()
  if(line MATCHES "^  ([^ ]+)$")
    set(name "${suite}${CMAKE_MATCH_1}")
    if(name MATCHES "(^|[./])DISABLED_")
      continue()
    endif()
    if(NOT CLOCK_REGEX STREQUAL "" AND name MATCHES "${CLOCK_REGEX}"
       AND (CLOCK_EXCEPT STREQUAL "" OR NOT name MATCHES "${CLOCK_EXCEPT}"))
      list(APPEND clock "${name}")
    else()
      list(APPEND plain "${name}")
    endif()
  elseif(line MATCHES "^([^ ]+\\.)$")
    set(suite "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(script "")
function(write_groups names labels)
  list(LENGTH names count)
  set(start 0)
  while(start LESS count)
    math(EXPR left "${count} - ${start}")
    set(size ${GROUP_SIZE})
    if(left LESS size)
      set(size ${left})
    endif()
    list(SUBLIST names ${start} ${size} group)
    list(GET group 0 first)
    math(EXPR others "${size} - 1")
    set(entry "${TEST_TARGET}: ${first}")
    if(others GREATER 0)
      string(APPEND entry " and ${others} more")
    endif()
    list(JOIN group ":" joined)
    # A group waits for each of its tests in turn; CTest's own limit is only a backstop.
    math(EXPR limit "${TEST_LIMIT} * ${size} + 60")
    string(APPEND script "add_test([==[${entry}]==] \"${TEST_EXECUTABLE}\" [==[--each=${joined}]==] --each-limit=${TEST_LIMIT})\n")
    string(APPEND script "set_tests_properties([==[${entry}]==] PROPERTIES LABELS \"${labels}\" TIMEOUT ${limit} ${EXTRA_PROPERTIES})\n")
    math(EXPR start "${start} + ${size}")
  endwhile()
  set(script "${script}" PARENT_SCOPE)
endfunction()
write_groups("${plain}" "${LABEL}")
write_groups("${clock}" "${LABEL};clock")
file(WRITE "${CTEST_FILE}" "${script}")
