// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include <functional>

// A receiver of change notifications that records what reached it.
class ObserverReceiver : public QObject
{
    Q_OBJECT
public:
    // Every call also appends tag to order, when given.
    explicit ObserverReceiver(const QString &tag = QString(), QStringList *order = nullptr)
        : tag(tag)
        , m_order(order)
    {
    }

    QString tag;                   // appended to the order on every call
    QStringList names;             // names passed to onChanged
    int calls = 0;                 // calls of any slot
    QThread *lastThread = nullptr; // thread of the last call
    std::function<void()> whenCalled;

public Q_SLOTS:
    void onChanged(const QString &name)
    {
        names.append(name);
        record();
    }
    void onChangedWithoutName() { record(); }
    void onTwoNames(const QString &, const QString &) { record(); }
    void onVisibilityChange(const QString &, const QVariant &) { record(); }

private:
    void record()
    {
        ++calls;
        lastThread = QThread::currentThread();
        if (m_order)
            m_order->append(tag);
        if (whenCalled)
            whenCalled();
    }

    QStringList *m_order;
};
