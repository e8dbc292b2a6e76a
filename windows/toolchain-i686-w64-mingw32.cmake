# SPDX-License-Identifier: MIT
# Cross-compiling for 32-bit Windows with mingw-w64; tests run under Wine.
#
# The Windows builds of Qt and SQLite come from scripts/build-qt-windows.sh;
# name their install prefixes with NH_QT5_WIN32_PREFIX and
# NH_SQLITE3_WIN32_PREFIX (cache variables or environment variables).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TOOLCHAIN_PREFIX i686-w64-mingw32)

# The posix thread model: std::thread and std::mutex work, and Qt is built
# with the same compilers.
set(CMAKE_C_COMPILER ${TOOLCHAIN_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOOLCHAIN_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TOOLCHAIN_PREFIX}-windres)
set(CMAKE_DLLTOOL ${TOOLCHAIN_PREFIX}-dlltool)

foreach(var NH_QT5_WIN32_PREFIX NH_SQLITE3_WIN32_PREFIX)
    if(NOT ${var} AND DEFINED ENV{${var}})
        set(${var} "$ENV{${var}}")
    endif()
endforeach()
# try_compile projects read this file again and need the same prefixes.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NH_QT5_WIN32_PREFIX NH_SQLITE3_WIN32_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${TOOLCHAIN_PREFIX})
foreach(prefix IN ITEMS "${NH_QT5_WIN32_PREFIX}" "${NH_SQLITE3_WIN32_PREFIX}")
    if(prefix)
        # Inside a root path, so that package, library and header searches find it.
        list(APPEND CMAKE_FIND_ROOT_PATH "${prefix}")
        list(APPEND CMAKE_PREFIX_PATH "${prefix}")
    endif()
endforeach()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests are Windows programs: CTest runs them through Wine, in the Wine prefix
# that WINEPREFIX names, else in one of the build tree's own.
find_program(WINE_PROGRAM NAMES wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${CMAKE_BINARY_DIR}/wine")

# With Qt, the C++ runtime is linked as the DLLs that Qt's own DLLs use, so
# that a process holds one runtime (one unwinder, one threads library); the
# build copies them beside the programs. Without Qt (the Qt-free
# test projects) the runtime is linked in, so that the programs need no mingw
# DLLs beside them. The threads library too: the -posix compilers' runtime
# uses it, and the driver would otherwise link it as libwinpthread-1.dll. It is
# taken whole, at the start of the link line, and kept out of a DLL's
# automatic exports.
if(NOT NH_QT5_WIN32_PREFIX)
    set(NH_STATIC_RUNTIME_FLAGS
        "-static-libgcc -static-libstdc++ -Wl,-Bstatic,--whole-archive -lwinpthread -Wl,--no-whole-archive,-Bdynamic -Wl,--exclude-libs,libwinpthread.a")
    set(CMAKE_EXE_LINKER_FLAGS_INIT "${NH_STATIC_RUNTIME_FLAGS}")
    set(CMAKE_SHARED_LINKER_FLAGS_INIT "${NH_STATIC_RUNTIME_FLAGS}")
    set(CMAKE_MODULE_LINKER_FLAGS_INIT "${NH_STATIC_RUNTIME_FLAGS}")
endif()
