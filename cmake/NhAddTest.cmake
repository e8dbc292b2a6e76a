# SPDX-License-Identifier: MIT
# The one way a test is added to the suite:
#
#   nh_add_test(<ctest name>
#       [TARGET <executable> [SOURCES <files>...]]  built from SOURCES (default <executable>.cpp)
#       [COMMAND <command> <arguments>...]          or run as given (a script, cmake -P, a
#                                                   program built apart with its arguments)
#       [LIBRARIES <targets>...] [INCLUDES <dirs>...] [DEFINITIONS <definitions>...]
#       [DEPENDS <targets>...]                      built before the test, not linked
#       [OUTPUT_DIRECTORY <dir>]                    where the executable is written
#       [OFFSCREEN]                                 QT_QPA_PLATFORM=offscreen
#       [LSAN]                                      under NH_SANITIZE=address: Qt's leaks at exit suppressed
#       [ENVIRONMENT <NAME=value>...] [LABELS <labels>...] [TIMEOUT <s>]
#       [RESOURCE_LOCK <names>...] [SERIAL] [SKIP_RETURN_CODE <code>])
#
# A built test links Qt's test library (where Qt is found) and includes
# tests/support. Folders with more setup in common wrap this function
# (kex_add_fixture_test); everything else is one call.

get_filename_component(NH_TEST_SOURCE_TOP "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(NH_TEST_FLAGS OFFSCREEN LSAN SERIAL)
set(NH_TEST_VALUES TARGET OUTPUT_DIRECTORY TIMEOUT SKIP_RETURN_CODE)
set(NH_TEST_LISTS SOURCES COMMAND LIBRARIES INCLUDES DEFINITIONS DEPENDS ENVIRONMENT LABELS RESOURCE_LOCK)

function(nh_add_test name)
    cmake_parse_arguments(PARSE_ARGV 1 T "${NH_TEST_FLAGS}" "${NH_TEST_VALUES}" "${NH_TEST_LISTS}")
    if(T_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "nh_add_test(${name}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
    endif()
    if(T_TARGET AND T_COMMAND OR NOT T_TARGET AND NOT T_COMMAND)
        message(FATAL_ERROR "nh_add_test(${name}): give either TARGET or COMMAND")
    endif()

    if(T_TARGET)
        if(NOT T_SOURCES)
            set(T_SOURCES ${T_TARGET}.cpp)
        endif()
        add_executable(${T_TARGET} ${T_SOURCES})
        target_include_directories(${T_TARGET} PRIVATE ${T_INCLUDES} "${NH_TEST_SOURCE_TOP}/tests/support")
        target_link_libraries(${T_TARGET} PRIVATE ${T_LIBRARIES})
        if(TARGET Qt5::Test)
            target_link_libraries(${T_TARGET} PRIVATE Qt5::Test)
        endif()
        if(T_DEFINITIONS)
            target_compile_definitions(${T_TARGET} PRIVATE ${T_DEFINITIONS})
        endif()
        if(T_DEPENDS)
            add_dependencies(${T_TARGET} ${T_DEPENDS})
        endif()
        if(T_OUTPUT_DIRECTORY)
            set_target_properties(${T_TARGET} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${T_OUTPUT_DIRECTORY}")
        endif()
        add_test(NAME ${name} COMMAND ${T_TARGET})
    else()
        add_test(NAME ${name} COMMAND ${T_COMMAND})
    endif()

    set(environment)
    if(T_OFFSCREEN)
        list(APPEND environment QT_QPA_PLATFORM=offscreen)
    endif()
    # Statistics of used suppressions would end up in the programs' standard error.
    if(T_LSAN AND NH_SANITIZE STREQUAL "address")
        list(APPEND environment
            "LSAN_OPTIONS=suppressions=${NH_TEST_SOURCE_TOP}/tests/support/qt.lsan.supp:print_suppressions=0")
    endif()
    list(APPEND environment ${T_ENVIRONMENT})
    if(environment)
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
    endif()
    if(T_SERIAL)
        set_tests_properties(${name} PROPERTIES RUN_SERIAL ON)
    endif()
    foreach(property LABELS TIMEOUT RESOURCE_LOCK SKIP_RETURN_CODE)
        if(DEFINED T_${property})
            set_tests_properties(${name} PROPERTIES ${property} "${T_${property}}")
        endif()
    endforeach()
endfunction()
