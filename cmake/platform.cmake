# The platform this build is for, and the facts that differ per platform. Every
# module and rule that needs one of them reads it from here, so a new platform is a
# new file under cmake/platform/ (plus its src/os/<platform> and, for the program,
# src/desktop/<platform>), not an edit of each user.
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(CORVANE_PLATFORM windows)
else()
  set(CORVANE_PLATFORM linux)
endif()

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(CORVANE_ARCH arm64)
else()
  set(CORVANE_ARCH amd64)
endif()

# Each file sets CORVANE_EDGE_BINARY_NAME (the agent's file name the program looks
# for) and the probes for a separate agent install: CORVANE_CLI_BINARY_PATHS,
# CORVANE_CLI_CONFIG_PATHS (lists), CORVANE_CLI_AUTOSTART_ROOT_ENV (an environment
# variable naming the folder the autostart entry sits under, or empty when
# CORVANE_CLI_AUTOSTART_PATH is absolute), CORVANE_CLI_AUTOSTART_PATH and
# CORVANE_CLI_AUTOSTART_DETAIL (the hit's text, "{}" for the path).
include(${CMAKE_CURRENT_LIST_DIR}/platform/${CORVANE_PLATFORM}.cmake)

# corvane_cpp_string_list(<out> <list>): the list as the elements of a C++
# initializer of string literals ("a", "b").
function(corvane_cpp_string_list out)
  set(items)
  foreach(item ${ARGN})
    string(REPLACE "\\" "\\\\" item "${item}")
    string(REPLACE "\"" "\\\"" item "${item}")
    list(APPEND items "\"${item}\"")
  endforeach()
  list(JOIN items ", " joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()
