# SPDX-License-Identifier: MIT
# Run paths. What is installed (the programs, the plugin, the libraries)
# carries its installed run path in the build tree too: $ORIGIN-relative, so
# right in both trees, as the build tree mirrors the installed layout
# (CMAKE_BUILD_WITH_INSTALL_RPATH, set around the folders that install). The
# other way, a build-tree run path that installing rewrites, has CMake end the
# build tree's with an empty entry (room for the rewrite), which the dynamic
# loader reads as the working folder: a library placed where a program runs
# would be loaded. Every other binary of the build has CMake's build-tree run
# path, absolute, which installing never touches. No entry is empty or
# relative anywhere (tests/support/checkrunpaths.sh).
#
#   nh_build_tree_run_path(<target> DESTINATION <dir> ENTRIES <entries>...)
#
# For an installed target that needs more in the build tree: links with its
# installed run path followed by ENTRIES ($ORIGIN-relative), and installing
# into DESTINATION cuts them off again.
function(nh_build_tree_run_path target)
    cmake_parse_arguments(PARSE_ARGV 1 R "" "DESTINATION" "ENTRIES")
    if(WIN32 OR NOT R_DESTINATION OR NOT R_ENTRIES OR R_UNPARSED_ARGUMENTS)
        if(NOT WIN32)
            message(FATAL_ERROR "nh_build_tree_run_path(${target} DESTINATION <dir> ENTRIES <entries>...)")
        endif()
        return()
    endif()
    get_target_property(installed ${target} INSTALL_RPATH)
    set(built ${installed} ${R_ENTRIES})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${built}")
    list(JOIN installed ":" installed)
    list(JOIN built ":" built)
    string(REPLACE "$" "\\$" installed "${installed}")
    string(REPLACE "$" "\\$" built "${built}")
    install(CODE "file(RPATH_CHANGE
    FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${R_DESTINATION}/$<TARGET_FILE_NAME:${target}>\"
    OLD_RPATH \"${built}\" NEW_RPATH \"${installed}\")")
endfunction()
