// SPDX-License-Identifier: MIT
#include <baseplugin.h>
#include <variableidentifier.h>

#include <QtPlugin>

// Publishes one greeting in "@Greeting:text" on every update.
class GreetingPlugin : public BasePlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "com.example.drel.GreetingPlugin")

public:
    // Passes on the result of declare(), so a failed declaration becomes a failed initialization.
    // The variable is declared here, and update() then only sets its value.
    bool initializeComponents() override
    {
        return dataPeerHelper.declare(m_text);
    }

    void update() override
    {
        dataPeerHelper.setValue(m_text, QStringLiteral("Hello from a plugin built elsewhere"));
    }

private:
    const VariableIdentifier m_text { "@Greeting:text" };
};

#include "greetingplugin.moc"
