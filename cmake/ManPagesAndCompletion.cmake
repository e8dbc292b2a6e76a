# SPDX-License-Identifier: MIT
# Manual pages made from the programs' own --help and --version with help2man,
# each with a file of sections of its own (examples, see also), after every
# link of the program; placed in the build tree as they are installed,
# compressed with gzip -n (no name, no time stamp). The page's date is the
# build's: help2man takes SOURCE_DATE_EPOCH when it is set, as
# dpkg-buildpackage sets it (from debian/changelog), so that two builds of one
# commit give the same page.
# Linux only: the Windows programs cannot run where they are built.
if(NOT WIN32)
    find_program(NH_HELP2MAN help2man)
    find_program(NH_GZIP gzip)
    if(NOT NH_HELP2MAN OR NOT NH_GZIP)
        message(FATAL_ERROR "help2man and gzip are needed for the manual pages (scripts/setup.sh installs them)")
    endif()
endif()

# nh_add_man_page(TARGET SUMMARY SECTIONS_FILE): the page TARGET.1.gz, whose
# NAME line says SUMMARY; its path is the target's NH_MAN_PAGE property.
function(nh_add_man_page target summary sections)
    if(WIN32)
        return()
    endif()
    set(directory "${CMAKE_BINARY_DIR}/${CMAKE_INSTALL_MANDIR}/man1")
    set(page "${directory}/${target}.1")
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory "${directory}"
        COMMAND ${NH_HELP2MAN} --no-info "--name=${summary}" "--include=${sections}" "--output=${page}"
                $<TARGET_FILE:${target}>
        COMMAND ${NH_GZIP} -n -9 -f "${page}"
        COMMENT "Manual page ${target}.1"
        VERBATIM)
    # A change of the sections relinks the program, and so remakes the page.
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${sections}")
    set_property(TARGET ${target} PROPERTY NH_MAN_PAGE "${page}.gz")
    install(FILES "${page}.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

# nh_add_bash_completion(TARGET FILE): FILE completes TARGET's commands and
# options; installed under the program's name where bash-completion looks
# for it, <prefix>/share/bash-completion/completions, each file alone. The
# word-unquoting function that the completions share is written into FILE's
# line @NH_COMPLETION_UNQUOTED@ from completion-unquoted.bash; the file made
# is the target's NH_BASH_COMPLETION property.
function(nh_add_bash_completion target file)
    if(WIN32)
        return()
    endif()
    set(common "${PROJECT_SOURCE_DIR}/cmake/completion-unquoted.bash")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${common}")
    file(READ "${common}" NH_COMPLETION_UNQUOTED)
    # Without its licence line, which FILE has at its top, and its last line end.
    string(REGEX REPLACE "^# SPDX-License-Identifier: MIT\n" "" NH_COMPLETION_UNQUOTED "${NH_COMPLETION_UNQUOTED}")
    string(REGEX REPLACE "\n$" "" NH_COMPLETION_UNQUOTED "${NH_COMPLETION_UNQUOTED}")
    set(made "${CMAKE_CURRENT_BINARY_DIR}/${target}.bash")
    configure_file("${file}" "${made}" @ONLY)
    set_property(TARGET ${target} PROPERTY NH_BASH_COMPLETION "${made}")
    install(FILES "${made}" DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${target})
endfunction()
