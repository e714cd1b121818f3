# The Windows zip (scripts/package-windows, or cpack -G ZIP in a Windows build
# directory): the programs' .exe files, the manual pages as plain text with CR LF line
# ends, and the README, with no folder around them: unpacked into a folder such as
# C:\CREDIT\BIN, they are in that folder itself.
include(${CMAKE_CURRENT_LIST_DIR}/manual-text.cmake)

install(TARGETS ${UPLOADCREDIT_PROGRAMS} RUNTIME DESTINATION .)
install(FILES ${manualText} README.md DESTINATION .)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_SYSTEM_NAME win32)
endif()
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME "uploadcredit-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
# The stop message names its source line without debug information.
set(CPACK_STRIP_FILES TRUE)
include(CPack)
