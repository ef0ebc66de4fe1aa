# The Windows compile check (the windows-core preset): every portable module, os/
# with its os/windows stubs, and their unit tests are compiled by mingw-w64, and
# nothing is linked or run. The libraries' Windows builds are not to be had here, so
# their headers come from Debian's packages, each through a folder of this build tree
# that holds only that library's headers: /usr/include itself, with the Linux C
# library's headers, is never on the include path, and a Linux header that slipped
# into a portable file fails this build.

set(CORVANE_HEADER_FARMS ${CMAKE_BINARY_DIR}/header-farms)

# corvane_header_farm(<target> <entry under /usr/include>...): an imported target whose
# only include folder holds links to those entries.
function(corvane_header_farm target)
  string(REPLACE "::" "-" folder ${target})
  set(dir ${CORVANE_HEADER_FARMS}/${folder})
  file(MAKE_DIRECTORY ${dir})
  foreach(entry ${ARGN})
    if(NOT EXISTS /usr/include/${entry})
      message(FATAL_ERROR "windows-core: /usr/include/${entry} is missing (scripts/bootstrap.sh installs it)")
    endif()
    file(CREATE_LINK /usr/include/${entry} ${dir}/${entry} SYMBOLIC)
  endforeach()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${dir}
                                             INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${dir})
endfunction()

corvane_header_farm(Boost::headers boost)
# Windows 10 is the oldest system the client is for; Asio asks for the version.
set_property(TARGET Boost::headers PROPERTY INTERFACE_COMPILE_DEFINITIONS _WIN32_WINNT=0x0A00)
add_library(Boost::filesystem INTERFACE IMPORTED GLOBAL)
set_property(TARGET Boost::filesystem PROPERTY INTERFACE_LINK_LIBRARIES Boost::headers)
corvane_header_farm(fmt::fmt fmt)
corvane_header_farm(nlohmann_json::nlohmann_json nlohmann)
corvane_header_farm(PkgConfig::ICU_UC unicode)
corvane_header_farm(PkgConfig::BROTLIDEC brotli)
corvane_header_farm(GTest::gtest gtest)
corvane_header_farm(GTest::gmock gmock)
set_property(TARGET GTest::gmock PROPERTY INTERFACE_LINK_LIBRARIES GTest::gtest)
add_library(GTest::gtest_main INTERFACE IMPORTED GLOBAL)
set_property(TARGET GTest::gtest_main PROPERTY INTERFACE_LINK_LIBRARIES GTest::gtest)
# The edge configuration's tests read the YAML back with yaml-cpp.
corvane_header_farm(yaml-cpp yaml-cpp)
# mingw-w64's own threads (winpthreads) come with the compiler.
add_library(Threads::Threads INTERFACE IMPORTED GLOBAL)

# Unit test files that exercise the Linux side itself (POSIX modes, owners and
# descriptors) through its system headers; they stay with the Linux build.
set(CORVANE_WINDOWS_CORE_LINUX_TESTS
    edge_binary_test.cpp cleanup_switch_test.cpp state_file_test.cpp log_file_test.cpp)
list(JOIN CORVANE_WINDOWS_CORE_LINUX_TESTS "|" CORVANE_WINDOWS_CORE_LINUX_TESTS_REGEX)
string(REPLACE "." "\\." CORVANE_WINDOWS_CORE_LINUX_TESTS_REGEX "${CORVANE_WINDOWS_CORE_LINUX_TESTS_REGEX}")
