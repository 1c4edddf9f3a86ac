#pragma once
// A strict fake of the native side of a method channel. It records every call and answers each
// method as scripted: a value, a platform error, held until the test releases it, or never. A call to
// a method with no script fails the test.

#include "platform/MethodChannel.h"

#include <QHash>
#include <QList>

#include <deque>

class FakeNativeSide {
public:
    struct Script {
        enum Kind { Answer, Fail, Hold, Never } kind = Answer;
        QVariant value;
        QString code;
        std::optional<QString> message;
    };

    explicit FakeNativeSide(QString channel, PluginRegistry* registry = nullptr);
    ~FakeNativeSide();

    // Every later call of `method` gets this (until changed).
    void answer(const QString& method, const QVariant& value);
    void fail(const QString& method, const QString& code, const std::optional<QString>& message);
    void hold(const QString& method);
    void never(const QString& method);
    // Scripts for the next calls of `method` only, used up in order before the standing script.
    void answerOnce(const QString& method, const QVariant& value);
    void failOnce(const QString& method, const QString& code, const std::optional<QString>& message);

    const QList<MethodCall>& calls() const { return m_calls; }
    QList<MethodCall> callsOf(const QString& method) const;
    int callCount(const QString& method) const { return callsOf(method).size(); }
    void clearCalls() { m_calls.clear(); }

    // Replies held by hold(), oldest first.
    int heldCount() const { return static_cast<int>(m_held.size()); }
    MethodReply takeHeld();

    // Methods called without a script (the test fails on them).
    const QStringList& unexpected() const { return m_unexpected; }

private:
    void handle(const MethodCall& call, MethodReply reply);
    QString m_channel;
    PluginRegistry* m_registry;
    QHash<QString, Script> m_standing;
    QHash<QString, std::deque<Script>> m_once;
    QList<MethodCall> m_calls;
    std::deque<MethodReply> m_held;
    std::vector<MethodReply> m_never; // kept so those calls stay pending
    QStringList m_unexpected;
};
