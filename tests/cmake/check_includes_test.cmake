# The include check on trees made to break it: each crossing must be named and fail
# the check, a cycle must be found even where every arrow is allowed, and src/
# itself must pass.
#
#   cmake -DSCRIPT=<check_includes.cmake> -DHERE=<tests/cmake> -DSOURCE_DIR=<src>
#         -DWORK=<folder> -P check_includes_test.cmake

function(check tree)
  cmake_parse_arguments(CHECK "PASSES" "EXTRA" "NAMES" ${ARGN})
  set(options -DSOURCE_DIR=${tree} -DSTAMP=${WORK}/include_check.stamp)
  if(CHECK_EXTRA)
    list(APPEND options -DEXTRA_ARROWS=${CHECK_EXTRA})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} ${options} -P ${SCRIPT}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(CHECK_PASSES AND NOT result EQUAL 0)
    message(FATAL_ERROR "${tree} should pass the check:\n${output}")
  endif()
  if(NOT CHECK_PASSES AND result EQUAL 0)
    message(FATAL_ERROR "${tree} should fail the check, but it passed")
  endif()
  foreach(named ${CHECK_NAMES})
    string(FIND "${output}" "${named}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the check of ${tree} does not say \"${named}\":\n${output}")
    endif()
  endforeach()
  message(STATUS "${tree}: as expected")
endfunction()

check(${HERE}/crossing/src NAMES
  "capture/sound_blaster.cpp: includes platform/backends/tty_link.h (capture may not reach platform)"
  "spectrum/accumulation.cpp: includes control/settings.h (spectrum may not reach control)"
  "platform/backends/tty_link.h: includes spectrum/accumulation.h (platform may not reach spectrum)"
  "viewer/station.h: includes control/settings.h (viewer may not reach control)"
  "web/night_index.cpp: includes records/record_files.h (web may not reach records)")
check(${HERE}/cycle/src EXTRA spectrum:display NAMES
  "the includes between display, spectrum run in a cycle")
check(${SOURCE_DIR} PASSES)
