// SPDX-License-Identifier: MIT
#pragma once

#include <QtCore/qglobal.h>

#if defined(DRELTYPES_LIBRARY)
// Must be defined only while building the library that holds these symbols.
#  define DRELTYPES_EXPORT Q_DECL_EXPORT
#else
#  define DRELTYPES_EXPORT Q_DECL_IMPORT
#endif
