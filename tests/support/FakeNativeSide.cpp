/*
 * Fakes the native side of a plugin method channel by registering a handler for the channel in a
 * PluginRegistry and clearing it on destruction. Tests script the reply per method name: a
 * standing script applies to every call, and once-scripts are queued per method and used first,
 * oldest first. Every incoming call is recorded. Replies scripted to hold are kept for takeHeld to
 * resolve later, and those scripted as never are kept unanswered. A call with no script fails the
 * test and is answered with an UNEXPECTED error.
 */
#include "FakeNativeSide.h"

#include "platform/PluginRegistry.h"

#include <gtest/gtest.h>

// A null registry means the shared instance. The handler captures this, which is why the
// destructor clears it.
FakeNativeSide::FakeNativeSide(QString channel, PluginRegistry* registry)
    : m_channel(std::move(channel))
    , m_registry(registry ? registry : &PluginRegistry::instance()) {
    m_registry->setMethodCallHandler(m_channel, [this](const MethodCall& c, MethodReply r) { handle(c, std::move(r)); });
}

FakeNativeSide::~FakeNativeSide() { m_registry->setMethodCallHandler(m_channel, {}); }

void FakeNativeSide::answer(const QString& method, const QVariant& value) {
    // Replaces any earlier standing script for the method.
    m_standing[method] = Script{Script::Answer, value, {}, {}};
}

void FakeNativeSide::fail(const QString& method, const QString& code, const std::optional<QString>& message) {
    m_standing[method] = Script{Script::Fail, {}, code, message};
}

void FakeNativeSide::hold(const QString& method) { m_standing[method] = Script{Script::Hold, {}, {}, {}}; }

void FakeNativeSide::never(const QString& method) { m_standing[method] = Script{Script::Never, {}, {}, {}}; }

void FakeNativeSide::answerOnce(const QString& method, const QVariant& value) {
    // Queued behind earlier once-scripts for the same method.
    m_once[method].push_back(Script{Script::Answer, value, {}, {}});
}

void FakeNativeSide::failOnce(const QString& method, const QString& code, const std::optional<QString>& message) {
    m_once[method].push_back(Script{Script::Fail, {}, code, message});
}

// Returns the recorded calls to method in arrival order.
QList<MethodCall> FakeNativeSide::callsOf(const QString& method) const {
    QList<MethodCall> out;
    for (const auto& c : m_calls)
        if (c.method == method) out << c;
    return out;
}

// Held replies come out oldest first, and the caller answers them. It throws logic_error when none
// is held.
MethodReply FakeNativeSide::takeHeld() {
    if (m_held.empty()) throw std::logic_error("no held reply");
    MethodReply r = m_held.front();
    m_held.pop_front();
    return r;
}

void FakeNativeSide::handle(const MethodCall& call, MethodReply reply) {
    // Calls are recorded before lookup, so unexpected calls appear in m_calls too.
    m_calls.append(call);
    Script script;
    // A non-empty once-queue wins; an empty one falls through to the standing script. After
    // answerOnce(m, 1) and answer(m, 2), the first call gets 1 and later calls get 2.
    if (auto it = m_once.find(call.method); it != m_once.end() && !it->empty()) {
        script = it->front();
        it->pop_front();
    } else if (auto s = m_standing.constFind(call.method); s != m_standing.cend()) {
        script = *s;
    } else {
        m_unexpected.append(call.method);
        ADD_FAILURE() << "unexpected call of " << call.method.toStdString() << " on " << m_channel.toStdString();
        reply.error(QStringLiteral("UNEXPECTED"), QStringLiteral("no script for ") + call.method);
        return;
    }
    switch (script.kind) {
    case Script::Answer: reply.success(script.value); break;
    case Script::Fail: reply.error(script.code, script.message); break;
    // The reply is stored unanswered until takeHeld hands it out.
    case Script::Hold: m_held.push_back(reply); break;
    // The reply is kept in m_never and is not answered by any code here.
    case Script::Never: m_never.push_back(reply); break;
    }
}
