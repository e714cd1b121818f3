# The DOS programs and the DOS zip. Each program is linked into an ELF file (its
# symbols and lines: "addr2line -e bin/DLCREDIT.ELF 0x1A2F" finds the statement of
# a stop at 0000:1A2F) and copied out as the .COM file DOS runs.
#
# The zip (scripts/package-dos, or cpack -G ZIP in the DOS build directory):
# uploadcredit-VERSION-dos.zip, with the programs' .COM files, the manual pages as
# plain text with CR LF line ends and the README (in ASCII, CR LF), all at its top,
# so that it unpacks into any directory under DOS names.
foreach(program ${UPLOADCREDIT_PROGRAMS})
  string(TOUPPER ${program} name)
  set_target_properties(${program} PROPERTIES OUTPUT_NAME ${name} SUFFIX .ELF)
  target_link_options(${program} PRIVATE -Wl,-Map,${CMAKE_BINARY_DIR}/bin/${name}.MAP)
  set(com ${CMAKE_BINARY_DIR}/bin/${name}.COM)
  add_custom_command(OUTPUT ${com}
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${program}> ${com}
    DEPENDS ${program}
    COMMENT "The DOS program ${name}.COM"
    VERBATIM)
  add_custom_target(${program}_com ALL DEPENDS ${com})
  install(FILES ${CMAKE_BINARY_DIR}/bin/${name}.COM DESTINATION .)
endforeach()

# A program that divides by zero, for the DOS tests of the division fault: built
# beside the programs, never packed.
add_executable(division_fault_probe ${CMAKE_SOURCE_DIR}/tests/division_fault_probe.cpp)
target_link_libraries(division_fault_probe PRIVATE textfiles)
set_target_properties(division_fault_probe PROPERTIES OUTPUT_NAME DIVPROBE SUFFIX .ELF)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/bin/DIVPROBE.COM
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:division_fault_probe> ${CMAKE_BINARY_DIR}/bin/DIVPROBE.COM
  DEPENDS division_fault_probe
  VERBATIM)
add_custom_target(division_fault_probe_com ALL DEPENDS ${CMAKE_BINARY_DIR}/bin/DIVPROBE.COM)

include(${CMAKE_CURRENT_LIST_DIR}/manual-text.cmake)
set(readmeText ${CMAKE_BINARY_DIR}/manual/README.TXT)
add_custom_command(OUTPUT ${readmeText}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/manual
  COMMAND sh -c "iconv -f UTF-8 -t ASCII//TRANSLIT '${CMAKE_SOURCE_DIR}/README.md' | sed 's/$/\\r/' >'${readmeText}'"
  DEPENDS ${CMAKE_SOURCE_DIR}/README.md
  COMMENT "The README as ASCII text with CR LF line ends"
  VERBATIM)
add_custom_target(readme_text ALL DEPENDS ${readmeText})
install(FILES ${manualText} ${readmeText} DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME "uploadcredit-${PROJECT_VERSION}-dos")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)
