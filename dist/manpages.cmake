# dist/manpages.cmake - manual pages of the front ends from their text
#
# om-printer-app and om-rastertoprn have no --help text that could be their
# whole manual (PAPPL prints part of the application's usage, and a CUPS
# filter has none), so each page's one source is a plain text in
# dist/man/NAME.txt, written as the tools' --help texts are: a line of
# capitals starts a section, the rest indented by four. The page is made
# from it by the same tools/manpage.sh as the tools' pages, so the five
# pages look alike; tests/package checks that each page names every option
# and sub-command the program's own usage text names.
#
#   om_text_manpage(NAME)   builds man/NAME.1 (target NAME_manpage) and
#                           installs it into man1
include_guard(GLOBAL)

function(om_text_manpage name)
  set(text ${PROJECT_SOURCE_DIR}/dist/man/${name}.txt)
  set(page ${PROJECT_BINARY_DIR}/man/${name}.1)
  # manpage.sh reads a program's --help: this one prints the text.
  set(help ${CMAKE_CURRENT_BINARY_DIR}/${name}-help.sh)
  file(WRITE ${help} "#!/bin/sh\nexec cat '${text}'\n")
  file(CHMOD ${help} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND sh ${PROJECT_SOURCE_DIR}/tools/manpage.sh ${help} ${name} ${PROJECT_VERSION} > ${page}
    DEPENDS ${text} ${PROJECT_SOURCE_DIR}/tools/manpage.sh
    COMMENT "Manual page ${name}.1"
    VERBATIM)
  add_custom_target(${name}_manpage ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
