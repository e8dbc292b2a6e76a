// SPDX-License-Identifier: MIT
#pragma once

// Drives kex-bench-writer (benchwriter.cpp), started beside the running
// benchmark, on the store that KEX_SETTINGS_STORE names.

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QString>

class WriterProcess
{
public:
    ~WriterProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.closeWriteChannel();
            if (!m_process.waitForFinished(30000))
                m_process.kill();
        }
    }

    bool start()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kex-bench-writer")),
                        QStringList());
        return m_process.waitForStarted();
    }

    // Sends one command and waits for its one line of answer; empty when none came.
    QByteArray command(const QByteArray &line, int timeoutMs = 120000)
    {
        m_process.write(line + '\n');
        m_process.waitForBytesWritten();
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(timeoutMs))
                return QByteArray();
        }
        return m_process.readLine().trimmed();
    }

    // Sends a command without waiting; its answer is read with answer().
    void post(const QByteArray &line)
    {
        m_process.write(line + '\n');
        m_process.waitForBytesWritten();
    }
    QByteArray answer(int timeoutMs = 120000)
    {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(timeoutMs))
                return QByteArray();
        }
        return m_process.readLine().trimmed();
    }

    bool fill(qint64 common, qint64 user)
    {
        return command("fill " + QByteArray::number(common) + ' ' + QByteArray::number(user)) == "ok";
    }

private:
    QProcess m_process;
};
