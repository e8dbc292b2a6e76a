// SPDX-License-Identifier: MIT
#pragma once

#include <QtPlugin>

class PlugInHost;

// The host's plugin interface. The host casts the plugin's instance to it
// (qobject_cast, by the interface identifier) and calls Initialize once,
// right after it obtained the instance.
class IPlugIn
{
public:
    virtual ~IPlugIn() = default;

    // True when the plugin is ready to run; host is borrowed, never deleted.
    virtual bool Initialize(PlugInHost *host) = 0;
};

// Host and plugin must use the same text.
#define IPlugIn_iid "com.velmora.DREL.IPlugIn/1.0"

Q_DECLARE_INTERFACE(IPlugIn, IPlugIn_iid)
