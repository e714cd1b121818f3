# The Windows test programs, built with the mingw-w64 toolchain and run under Wine
# (scripts/run-windows-tests configures CMAKE_CROSSCOMPILING_EMULATOR with wine, so
# that ctest starts them there):
#   windows_tests  the tests that need no POSIX, the programs' runs on the test
#                  table in the test's own process, the end-to-end runs of the
#                  three .exe files, and the Win32 table's own tests.
# GoogleTest is built from Debian's source in /usr/src/googletest (libgtest-dev).
set(UPLOADCREDIT_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source, built for the Windows tests")
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${UPLOADCREDIT_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# GoogleTest's own code is not held to this project's warnings.
set_target_properties(gtest gtest_main PROPERTIES COMPILE_OPTIONS "-w")

set(WINDOWS_TEST_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/textread_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/textwrite_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/textscan_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/linesahead_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/stopreport_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shortreal_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shortreal_sweep_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/wide_unsigned_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/dlcredit_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ulcheck_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/logpurge_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/faults_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/options_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/handle_cache_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/windows/dos_win32_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/testsupport.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/testsupport_win32.cpp)
add_executable(windows_tests ${WINDOWS_TEST_SOURCES})
target_include_directories(windows_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(windows_tests PRIVATE ${UPLOADCREDIT_PROGRAM_RUNS} textfiles gtest gtest_main)
# The programs are found beside the test program (all land in bin/).
target_compile_definitions(windows_tests PRIVATE ${UPLOADCREDIT_PROGRAM_BINS} SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# A program that divides by zero, for the test of the division fault.
add_executable(division_fault_probe ${CMAKE_CURRENT_SOURCE_DIR}/division_fault_probe.cpp)
target_link_libraries(division_fault_probe PRIVATE textfiles)
add_dependencies(windows_tests ${UPLOADCREDIT_PROGRAMS} division_fault_probe)

if(CMAKE_CROSSCOMPILING_EMULATOR)
  include(GoogleTest)
  # Listed when ctest runs, so that building needs no Wine.
  gtest_discover_tests(windows_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600)
endif()
