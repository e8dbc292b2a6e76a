// SPDX-License-Identifier: MIT
#include "variableidentifier.h"

#include <QThread>
#include <QtTest>

#include <atomic>

// Receives identifiers through the meta-object system.
class IdentifierReceiver : public QObject
{
    Q_OBJECT
public:
    // Atomic because the test thread polls it while the receiver's thread raises it.
    std::atomic<int> received { 0 };
    QString text; // written before received is raised
    QThread *thread = nullptr;

public Q_SLOTS:
    void take(VariableIdentifier identifier)
    {
        text = identifier.toString();
        thread = QThread::currentThread();
        // Raised last, so a test thread that sees the new count can also read text and thread
        // without a lock.
        ++received;
    }
};

// Overrides toString, to show that it is virtual.
class LabelledIdentifier : public VariableIdentifier
{
public:
    using VariableIdentifier::VariableIdentifier;
    // The qualified call reaches the base version; an unqualified one would call this override
    // again without end.
    QString toString() const override { return QStringLiteral("label ") + VariableIdentifier::toString(); }
};

class TestVariableIdentifier : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void form_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");

        QTest::newRow("one component") << R"(@NotificationsHistory:flyers)" << true;
        QTest::newRow("two components") << R"(@NotificationsHistory\ClearConfirmation:onYes)" << true;
        QTest::newRow("three components") << R"(@DREL\OS\Triggers:unsuspend)" << true;
        QTest::newRow("shortest") << R"(@A:b)" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("no at sign") << R"(NotificationsHistory:flyers)" << false;
        QTest::newRow("no component") << R"(@:flyers)" << false;
        QTest::newRow("empty first component") << R"(@\A:b)" << false;
        QTest::newRow("empty last component") << R"(@A\:b)" << false;
        QTest::newRow("double backslash") << R"(@A\\B:c)" << false;
        QTest::newRow("no colon") << R"(@A)" << false;
        QTest::newRow("no name") << R"(@A:)" << false;
        QTest::newRow("two colons") << R"(@A:b:c)" << false;
        QTest::newRow("blank in path") << R"(@A B:c)" << false;
        QTest::newRow("blank in name") << R"(@A:b c)" << false;
        QTest::newRow("second at sign") << R"(@A@B:c)" << false;
        // A slash is an ordinary character here; it does not separate components as the backslash
        // does.
        QTest::newRow("slashes") << R"(@A/B:c)" << true;
    }
    void form()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const VariableIdentifier identifier(text);
        // Holds for the invalid rows too: a malformed text is kept as given, and only isValid()
        // tells it apart.
        QCOMPARE(identifier.toString(), text);
        QCOMPARE(identifier.isValid(), valid);
        QCOMPARE(VariableIdentifier::isValidText(text), valid);
    }

    void valueType()
    {
        const VariableIdentifier a(QStringLiteral("@A:b"));
        VariableIdentifier b(a);
        QCOMPARE(b, a);
        // Assigning to the copy must leave a as it was, which the last comparison checks.
        b = VariableIdentifier("@C:d");
        QCOMPARE(b.toString(), QStringLiteral("@C:d"));
        QVERIFY(b != a);

        const LabelledIdentifier labelled(QStringLiteral("@A:b"));
        // Called through the base type, so the "label " prefix appears only if the call is
        // dispatched virtually.
        const VariableIdentifier &base = labelled;
        QCOMPARE(base.toString(), QStringLiteral("label @A:b"));
    }

    // Registered when the library loads, without any call of ours.
    void isAMetaType()
    {
        // The lookup by name has to come first: qMetaTypeId() would register the type itself and
        // hide a missing registration.
        const int type = QMetaType::type("VariableIdentifier");
        QVERIFY(type != QMetaType::UnknownType);
        QCOMPARE(type, qMetaTypeId<VariableIdentifier>());

        const QVariant a = QVariant::fromValue(VariableIdentifier("@A:b"));
        QCOMPARE(a.value<VariableIdentifier>().toString(), QStringLiteral("@A:b"));
        // The two variants hold separately built identifiers, so they can be equal only by
        // content.
        QVERIFY(a == QVariant::fromValue(VariableIdentifier(QStringLiteral("@A:b"))));
        QVERIFY(a != QVariant::fromValue(VariableIdentifier("@A:c")));
    }

    void travelsInQueuedCalls()
    {
        QThread thread;
        IdentifierReceiver receiver;
        // Moved before the thread starts, so that queued slots run in that thread's event loop and
        // not in the test's.
        receiver.moveToThread(&thread);
        thread.start();

        // A queued call must copy its argument through the meta-type system; invokeMethod returns
        // false if the type is unknown there.
        QVERIFY(QMetaObject::invokeMethod(&receiver, "take", Qt::QueuedConnection,
                                          Q_ARG(VariableIdentifier, VariableIdentifier("@Queued:call"))));
        QTRY_COMPARE(receiver.received.load(), 1);
        QCOMPARE(receiver.text, QStringLiteral("@Queued:call"));
        QCOMPARE(receiver.thread, &thread);

        const QMetaObject *meta = receiver.metaObject();
        // The signature must be in normalized form. A slot that is not found gives index -1 and an
        // invalid method, whose invoke() returns false.
        const QMetaMethod take = meta->method(meta->indexOfSlot("take(VariableIdentifier)"));
        QVERIFY(take.invoke(&receiver, Qt::QueuedConnection, Q_ARG(VariableIdentifier, VariableIdentifier("@Meta:method"))));
        // The count goes on from the first call, so 2 means that exactly one more call has
        // arrived.
        QTRY_COMPARE(receiver.received.load(), 2);
        QCOMPARE(receiver.text, QStringLiteral("@Meta:method"));

        // quit() only asks the event loop to end; wait() blocks until it has, because destroying a
        // QThread that still runs aborts the program.
        thread.quit();
        thread.wait();
    }
};

QTEST_GUILESS_MAIN(TestVariableIdentifier)
#include "tst_variableidentifier.moc"
