// SPDX-License-Identifier: MIT
#pragma once

#include <QtCore/qglobal.h>

#if defined(DRELHOST_LIBRARY)
// Exports the symbols where DRELHOST_LIBRARY is defined; other builds import them.
#  define DRELHOST_EXPORT Q_DECL_EXPORT
#else
#  define DRELHOST_EXPORT Q_DECL_IMPORT
#endif
