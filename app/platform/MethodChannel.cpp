/*
 * Routes method calls to a handler that a PluginRegistry keeps under the channel's name, and turns
 * the handler's reply into the result of an awaitable task. The handler gets a MethodReply tied to
 * a Completion that invokeMethod awaits; success completes it with a value, and error or
 * notImplemented fail it with an exception.
 */
#include "MethodChannel.h"

#include "PluginRegistry.h"

PlatformException::PlatformException(QString code, std::optional<QString> message, QVariant details)
    : m_code(std::move(code))
    , m_message(std::move(message))
    , m_details(std::move(details)) {
    // An absent message reads as "null", so code "E1" with no message gives "PlatformException(E1,
    // null)".
    m_what = QStringLiteral("PlatformException(%1, %2)")
                 .arg(m_code, m_message.value_or(QStringLiteral("null")))
                 .toStdString();
}

MissingHandlerException::MissingHandlerException(const QString& channel, const QString& method)
    : m_text(QStringLiteral("No handler for method %1 on channel %2").arg(method, channel))
    , m_what(m_text.toStdString()) {}

void MethodReply::success(const QVariant& value) {
    m_completion.complete(value);
}

void MethodReply::error(const QString& code, const std::optional<QString>& message, const QVariant& details) {
    m_completion.fail(std::make_exception_ptr(PlatformException(code, message, details)));
}

void MethodReply::notImplemented(const QString& channel, const QString& method) {
    m_completion.fail(std::make_exception_ptr(MissingHandlerException(channel, method)));
}

MethodChannel::MethodChannel(QString name, PluginRegistry* registry)
    : m_name(std::move(name))
    , m_registry(registry) {}

PluginRegistry& MethodChannel::registry() const {
    // A null registry falls back to the shared instance.
    return m_registry ? *m_registry : PluginRegistry::instance();
}

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariantMap arguments) const {
    const MethodCallHandler handler = registry().methodCallHandler(m_name);
    // With no handler registered, the task fails before any call is made.
    if (!handler) throw MissingHandlerException(m_name, method);
    Completion<QVariant> answer;
    // The handler may answer now or later; the await resumes only once the reply completes or
    // fails.
    handler(MethodCall{method, std::move(arguments)}, MethodReply(answer));
    co_return co_await answer;
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) const {
    registry().setMethodCallHandler(m_name, std::move(handler));
}
