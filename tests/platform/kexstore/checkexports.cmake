# SPDX-License-Identifier: MIT
# Compares what the store library exports with the list of what it must
# export (one name a line). Run as
#   cmake -DEXPECTED=<list> -DLIBRARY=<library> -DNM=<nm> -P checkexports.cmake      (Linux)
#   cmake -DEXPECTED=<list> -DDEF_FILE=<linker's .def> -P checkexports.cmake          (Windows)
# Fails naming every name exported but not listed and listed but not exported.
file(STRINGS "${EXPECTED}" expected)

if(DEF_FILE)
    # The linker's module-definition file: "EXPORTS", then one "name @ordinal" a line.
    file(STRINGS "${DEF_FILE}" lines)
    set(exported)
    set(in_exports FALSE)
    foreach(line IN LISTS lines)
        if(line MATCHES "^EXPORTS")
            set(in_exports TRUE)
        elseif(in_exports AND line MATCHES "^[ \t]+\"?([A-Za-z_][A-Za-z0-9_@]*)")
            string(REGEX REPLACE "@[0-9]+$" "" name "${CMAKE_MATCH_1}")
            list(APPEND exported "${name}")
        endif()
    endforeach()
else()
    execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
        OUTPUT_VARIABLE symbols RESULT_VARIABLE result ERROR_VARIABLE error)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${NM} cannot read ${LIBRARY}: ${error}")
    endif()
    # "<address> <type> <name>" a line; names with a version ("name@@V") count by name.
    string(REGEX MATCHALL "[0-9a-fA-F]+ [A-Za-z] [^\n@]+" entries "${symbols}")
    set(exported)
    foreach(entry IN LISTS entries)
        string(REGEX REPLACE "^[0-9a-fA-F]+ [A-Za-z] " "" name "${entry}")
        list(APPEND exported "${name}")
    endforeach()
endif()

set(unlisted ${exported})
list(REMOVE_ITEM unlisted ${expected})
set(missing ${expected})
if(exported)
    list(REMOVE_ITEM missing ${exported})
endif()
list(LENGTH expected expected_count)
if(unlisted OR missing)
    list(JOIN unlisted " " unlisted)
    list(JOIN missing " " missing)
    message(FATAL_ERROR "The store library's exports differ from ${EXPECTED}\n"
        "  exported but not listed: ${unlisted}\n"
        "  listed but not exported: ${missing}")
endif()
message(STATUS "The store library exports the ${expected_count} listed functions")
