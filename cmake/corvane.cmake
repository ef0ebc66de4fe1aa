# Helpers every module uses, so targets look alike.

function(corvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(CORVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# corvane_add_module(<name> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# Defines the library target corvane_<name>; headers are included as "<folder>/<file>.hpp".
function(corvane_add_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  set(target corvane_${name})
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    corvane_warnings(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${target} INTERFACE ${ARG_PUBLIC_DEPS})
  endif()
endfunction()

# The launcher of a private desktop (display, D-Bus session, unlocked keyring), for
# suites that need one: WRAPPER ${CORVANE_PRIVATE_DESKTOP} [--no-display].
set(CORVANE_PRIVATE_DESKTOP ${PROJECT_SOURCE_DIR}/scripts/with-private-desktop)

# corvane_add_test(<name> SOURCES ... DEPS ... [TSAN] [LABELS ...] [ENV k=v ...] [TIMEOUT s]
#                  [DEFINITIONS ...] [ARGS ...] [WRAPPER <command> ...])
# One GoogleTest executable registered with CTest. TSAN marks suites that the
# ThreadSanitizer build also runs (the run-time, the supervisor and the poller).
function(corvane_add_test name)
  cmake_parse_arguments(ARG "TSAN" "TIMEOUT" "SOURCES;DEPS;LABELS;ENV;DEFINITIONS;ARGS;WRAPPER" ${ARGN})
  if(CORVANE_TSAN_ONLY AND NOT ARG_TSAN)
    return()
  endif()
  if(CORVANE_WINDOWS_CORE)
    # Compiled, never linked or run; files that test the Linux side stay out.
    list(FILTER ARG_SOURCES EXCLUDE REGEX "(^|/)(${CORVANE_WINDOWS_CORE_LINUX_TESTS_REGEX})$")
    if(NOT ARG_SOURCES)
      return()
    endif()
    add_library(${name} OBJECT ${ARG_SOURCES})
  else()
    add_executable(${name} ${ARG_SOURCES})
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} corvane_test_support
                        GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  corvane_warnings(${name})
  add_dependencies(corvane_all_tests ${name})
  if(CORVANE_WINDOWS_CORE)
    return()
  endif()
  set(tsan)
  if(ARG_TSAN)
    set(tsan TSAN)
  endif()
  corvane_add_test_command(${name} COMMAND $<TARGET_FILE:${name}> ${ARG_ARGS} ${tsan}
                           LABELS ${ARG_LABELS} ENV ${ARG_ENV} TIMEOUT ${ARG_TIMEOUT} WRAPPER ${ARG_WRAPPER})
endfunction()

# corvane_add_test_command(<name> COMMAND <command> ... [TSAN] [LABELS ...] [ENV k=v ...]
#                          [TIMEOUT s] [WORKING_DIRECTORY dir] [WRAPPER <command> ...])
# Registers a command with CTest (a script, or one more run of a test executable with
# other arguments) in the same surroundings as corvane_add_test: folders of its own,
# the source folder in CORVANE_TEST_SOURCE_DIR, and WRAPPER, when given, in front.
function(corvane_add_test_command name)
  cmake_parse_arguments(ARG "TSAN" "TIMEOUT;WORKING_DIRECTORY" "COMMAND;LABELS;ENV;WRAPPER" ${ARGN})
  if(CORVANE_TSAN_ONLY AND NOT ARG_TSAN)
    return()
  endif()
  if(NOT ARG_WORKING_DIRECTORY)
    set(ARG_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  add_test(NAME ${name} COMMAND ${ARG_WRAPPER} ${ARG_COMMAND} WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY})
  set(labels ${ARG_LABELS})
  if(ARG_TSAN)
    list(APPEND labels tsan)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # Each suite gets folders of its own for what it (or code it calls without a
  # private home of its own) writes, so no test touches the user's real ones. A
  # value in ENV, or one the test sets while it runs, still wins.
  set(home ${CMAKE_BINARY_DIR}/test-home/${name})
  set(folders)
  foreach(kind config state data cache)
    file(MAKE_DIRECTORY ${home}/${kind})
    string(TOUPPER ${kind} upper)
    list(APPEND folders "XDG_${upper}_HOME=${home}/${kind}")
  endforeach()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
                       ENVIRONMENT "CORVANE_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR};${folders};${ARG_ENV}")
  if(labels)
    set_tests_properties(${name} PROPERTIES LABELS "${labels}")
  endif()
endfunction()

# corvane_add_fuzz(<name> SOURCES ... DEPS ...): a libFuzzer target, built with CORVANE_FUZZ.
function(corvane_add_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT CORVANE_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY CORVANE_FUZZ_TARGETS ${name})
endfunction()

# corvane_add_bench(<name> SOURCES ... DEPS ...): a Google Benchmark executable.
function(corvane_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  set_property(GLOBAL APPEND PROPERTY CORVANE_BENCH_TARGETS ${name})
endfunction()

# Adds every direct subfolder of `dir` (default: the current source folder) that has
# a CMakeLists.txt, in name order, so a new module, test suite or tool needs no edit
# of its parent.
function(corvane_add_subfolders)
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARGC GREATER 0)
    set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${ARGV0})
  endif()
  file(GLOB children LIST_DIRECTORIES true ${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
