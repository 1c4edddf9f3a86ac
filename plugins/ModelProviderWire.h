#pragma once
// What the model provider sends to the model server and how it reads the answers: the chat request
// of each channel method, the reading of chat, model-list and version answers, and the platform
// error each failure becomes.

#include "platform/HttpClient.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace ModelProviderWire {

// A platform error for the channel: the app shows "<code>: <message>".
struct Failure {
    QString code;
    QString message;
};

// The channel methods answered by one chat request.
bool isChatMethod(const QString& method);
// generateTags and generateCategories: a JSON array of short texts.
bool isListMethod(const QString& method);

// The body of the chat request for `method`, or the failure its arguments give (a missing or
// mistyped argument).
struct ChatRequest {
    QByteArray body;
    std::optional<Failure> invalid;
};
ChatRequest chatRequest(const QString& method, const QVariantMap& arguments, const QString& model);

// The failure an answer of the server stands for, or nothing when it is a whole success.
std::optional<Failure> httpFailure(const HttpResponse& response, const QString& model, const QUrl& server);

// The channel's answer to a successful chat: a text, or for the list methods a list of texts.
struct Answer {
    QVariant value;
    std::optional<Failure> failure;
};
Answer chatAnswer(const QByteArray& body, bool list);

// The names of the models the server holds, from its model list; nothing when the answer is not one.
std::optional<QStringList> modelNames(const QByteArray& body);
// Whether `names` holds `model`; a name without a tag means its ":latest".
bool holdsModel(const QStringList& names, const QString& model);

// The server's version from its version answer: (major, minor, patch), nothing when unreadable.
struct Version {
    int major = 0;
    int minor = 0;
    int patch = 0;
    QString text;
};
std::optional<Version> serverVersion(const QByteArray& body);
// Structured output (a JSON schema as the answer's format) came with version 0.5.0; a version 0.0.0
// is a build from source and is taken to have it.
bool hasStructuredOutput(const Version& version);

// The text shown when no server answers at `server`.
QString unreachableText(const QUrl& server, const QString& detail);

} // namespace ModelProviderWire
