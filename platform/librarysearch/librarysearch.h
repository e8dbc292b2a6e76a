// SPDX-License-Identifier: MIT
#pragma once

// No library of a program of ours comes from the working folder, where any
// account may have placed a file of a library's name.
//
// On Linux the run paths see to it (absolute or $ORIGIN-relative entries
// only, cmake/RunPaths.cmake) and this does nothing.
//
// On Windows the DLLs a program imports are loaded before main runs, by the
// system's standard order: the program's own folder first, where all of
// ours and the runtime's lie, so the working folder is never reached for
// them. This call covers every DLL loaded after it: the plugin's file and
// the settings library (loaded by their full paths) and the DLLs these
// import, delay loads, and any LoadLibrary of a bare name. They are then
// looked for in the program's folder, the system folder and folders added
// with AddDllDirectory only, neither in the working folder nor along PATH.
//
// Called once, first thing in main, before any thread starts.
void restrictLibrarySearch();
