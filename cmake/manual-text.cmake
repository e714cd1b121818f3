# The manual pages as plain text with CR LF line ends, for the Windows and DOS
# zips: manual/NAME.txt in the build directory (upper case for DOS), made by groff.
find_program(UPLOADCREDIT_GROFF groff REQUIRED)
set(manualText)
foreach(page ${UPLOADCREDIT_PROGRAMS})
  set(textName ${page})
  if(UPLOADCREDIT_DOS16)
    string(TOUPPER ${page} textName)
    set(text ${CMAKE_BINARY_DIR}/manual/${textName}.TXT)
  else()
    set(text ${CMAKE_BINARY_DIR}/manual/${textName}.txt)
  endif()
  add_custom_command(OUTPUT ${text}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/manual
    COMMAND sh -c "'${UPLOADCREDIT_GROFF}' -t -man -Tascii -P-cbou '${CMAKE_SOURCE_DIR}/docs/${page}.1' | sed 's/$/\\r/' >'${text}'"
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/${page}.1
    COMMENT "The manual page of ${page} as plain text"
    VERBATIM)
  list(APPEND manualText ${text})
endforeach()
add_custom_target(manual_text ALL DEPENDS ${manualText})
