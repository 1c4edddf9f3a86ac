#pragma once
// Named method channels to native code: a method name and an argument map go out, one plain value
// comes back, or a platform error (code, message), or the fixed "no handler" error when nothing on
// the native side listens on the channel.

#include "Async.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <exception>
#include <functional>
#include <string>

struct MethodCall {
    QString method;
    QVariantMap arguments;
};

class PlatformException : public std::exception {
public:
    PlatformException(QString code, std::optional<QString> message, QVariant details = {});
    const QString& code() const { return m_code; }
    const std::optional<QString>& message() const { return m_message; }
    const QVariant& details() const { return m_details; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    QString m_code;
    std::optional<QString> m_message;
    QVariant m_details;
    std::string m_what;
};

class MissingHandlerException : public std::exception {
public:
    MissingHandlerException(const QString& channel, const QString& method);
    // "No handler for method <method> on channel <channel>"
    const QString& text() const { return m_text; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    QString m_text;
    std::string m_what;
};

// The native side's way to answer one call. Copies share one answer: the first reply counts and
// later ones (and replies after the caller gave up) are dropped.
class MethodReply {
public:
    MethodReply() = default;
    explicit MethodReply(Completion<QVariant> c)
        : m_completion(std::move(c)) {}
    void success(const QVariant& value = {});
    void error(const QString& code, const std::optional<QString>& message = {}, const QVariant& details = {});
    void notImplemented(const QString& channel, const QString& method);
    bool isAnswered() const { return m_completion.isDone(); }

private:
    Completion<QVariant> m_completion;
};

using MethodCallHandler = std::function<void(const MethodCall& call, MethodReply reply)>;

class PluginRegistry;

class MethodChannel {
public:
    explicit MethodChannel(QString name, PluginRegistry* registry = nullptr);

    const QString& name() const { return m_name; }

    // Throws PlatformException or MissingHandlerException.
    QCoro::Task<QVariant> invokeMethod(QString method, QVariantMap arguments = {}) const;

    // Installs (or with an empty function removes) the native side of this channel.
    void setMethodCallHandler(MethodCallHandler handler) const;

private:
    PluginRegistry& registry() const;
    QString m_name;
    PluginRegistry* m_registry;
};
