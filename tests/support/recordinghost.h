// SPDX-License-Identifier: MIT
#pragma once

#include "datapeer.h"
#include "pluginhost.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

// Test doubles of the host's objects: every call made on the host and on its
// one peer is appended, in order, to one list of texts such as
// "subscribe @A:b 1onX()" or "unsubscribe plugin" (receivers by objectName,
// else class name). They deliver nothing; results are scripted.
class RecordingDataPeer : public DataPeer
{
public:
    // Keeps a reference to the caller's list, so the list has to outlive the peer. In
    // RecordingHost both are members of the same object.
    explicit RecordingDataPeer(QStringList &calls)
        : m_calls(calls)
    {
    }

    // Gives a receiver its text in the call list, for the host's entries too. A null receiver
    // becomes "null" and is not dereferenced; an object without an objectName shows the class name
    // from its meta-object.
    static QString nameOf(const QObject *object)
    {
        if (!object)
            return QStringLiteral("null");
        return object->objectName().isEmpty() ? QString::fromLatin1(object->metaObject()->className())
                                              : object->objectName();
    }

    // Looks up the scripted value by the identifier's text and returns the caller's default when
    // none is stored. The method is const yet can record, because constness does not reach the
    // list behind the reference.
    QVariant value(const VariableIdentifier &identifier, const QVariant &defaultValue) const override
    {
        m_calls.append(QStringLiteral("value ") + identifier.toString());
        return values.value(identifier.toString(), defaultValue);
    }
    // Records the identifier and the flags as a decimal number, but not the value; a test finds
    // that in values. The value is stored even when setValueResult is false, so a later value()
    // returns it despite the reported failure.
    bool setValue(const VariableIdentifier &identifier, const QVariant &value, quint32 flags) override
    {
        m_calls.append(QStringLiteral("setValue %1 %2").arg(identifier.toString()).arg(flags));
        values.insert(identifier.toString(), value);
        return setValueResult;
    }
    void trigger(const VariableIdentifier &identifier, quint32 flags) override
    {
        m_calls.append(QStringLiteral("trigger %1 %2").arg(identifier.toString()).arg(flags));
    }
    // Records the attempt before deciding the result, so refused subscriptions appear in the list
    // too. The receiver is not kept, and unsubscribe() therefore has nothing to undo.
    bool subscribe(const VariableIdentifier &identifier, QObject *receiver, const char *slot) override
    {
        m_calls.append(QStringLiteral("subscribe %1 %2 %3")
                           .arg(identifier.toString(), nameOf(receiver), QString::fromLatin1(slot)));
        return !refusedSubscriptions.contains(identifier.toString()) && !refuseAllSubscriptions;
    }
    void unsubscribe(QObject *receiver) override { m_calls.append(QStringLiteral("unsubscribe ") + nameOf(receiver)); }
    bool declare(const VariableIdentifier &identifier) override
    {
        m_calls.append(QStringLiteral("declare ") + identifier.toString());
        return declareResult;
    }

    // Keyed by the text of VariableIdentifier::toString(), as is refusedSubscriptions; a key
    // spelled differently from that text has no effect.
    QHash<QString, QVariant> values;
    QSet<QString> refusedSubscriptions;
    bool refuseAllSubscriptions = false;
    bool setValueResult = true;
    bool declareResult = true;

private:
    QStringList &m_calls;
};

class RecordingHost : public PlugInHost
{
public:
    RecordingHost()
        : peer(calls)
    {
    }

    // Hands out the address of the member peer, the same on each call. The host keeps ownership,
    // so a caller must give it back through releaseDataPeer() and not delete it.
    DataPeer *createDataPeer() override
    {
        calls.append(QStringLiteral("createDataPeer"));
        return &peer;
    }
    // Compares addresses only and destroys nothing: the peer and its scripted values stay usable
    // afterwards. "other" in the list shows that a pointer not handed out by this host, or null,
    // was released.
    void releaseDataPeer(DataPeer *released) override
    {
        calls.append(QStringLiteral("releaseDataPeer ") + (released == &peer ? QStringLiteral("peer") : QStringLiteral("other")));
    }
    bool connectConfigUpdated(QObject *receiver, const char *slot) override
    {
        calls.append(QStringLiteral("connectConfigUpdated %1 %2").arg(RecordingDataPeer::nameOf(receiver), QString::fromLatin1(slot)));
        return true;
    }
    // Returns the same scripted list whatever name is asked for; the name shows only in the
    // record.
    QList<QVariantHash> configuration(const QString &name) const override
    {
        calls.append(QStringLiteral("configuration ") + name);
        return configurationList;
    }
    // The slot is not invoked, even when the result is true; a test that needs the deferred step
    // must call it itself.
    bool callWhenEventLoopReady(int reserved, QObject *receiver, const char *slot) override
    {
        calls.append(QStringLiteral("callWhenEventLoopReady %1 %2 %3")
                         .arg(reserved)
                         .arg(RecordingDataPeer::nameOf(receiver), QString::fromLatin1(slot)));
        return eventLoopResult;
    }

    // Must stay declared before peer: members are built in declaration order, and the peer's
    // constructor is given this list. It is mutable because configuration() is const and still
    // records.
    mutable QStringList calls;
    RecordingDataPeer peer;
    QList<QVariantHash> configurationList;
    bool eventLoopResult = true;
};
