#include "ModelProviderWire.h"

#include "ModelProvider.h"
#include "services/ai/OnDeviceAiService.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <nlohmann/json.hpp>

using nlohmann::json;
using nlohmann::ordered_json;

namespace ModelProviderWire {

namespace {

constexpr qsizetype kMaxServerMessage = 200;

const QString kTagsPrompt = QStringLiteral(
    "You suggest tags for a personal note. Answer with a JSON array of 3 to 7 tags: short lower-case "
    "words or phrases of at most three words that name the note's topics, people, places or kinds of "
    "task. No hashtags and no explanations.");
const QString kCategoriesPrompt = QStringLiteral(
    "You sort a personal note into broad categories. Answer with a JSON array of 1 to 3 categories, "
    "each one or two words in title case, such as Work, Personal, Health, Finance, Travel, Shopping, "
    "Ideas or Learning. No explanations.");
const QString kTranscriptPrompt = QStringLiteral(
    "You tidy up the transcript of a spoken note. Add punctuation and capital letters, split the text "
    "into paragraphs and remove filler words and false starts. Keep the speaker's words and meaning "
    "and add nothing. Answer with the formatted text only.");
const QString kQueryPrompt = QStringLiteral(
    "You answer a question about a person's notes. Use only the notes given. When they do not hold "
    "the answer, say so in one sentence. Keep the answer short; Markdown is fine.");

std::string utf8(const QString& text) {
    return text.toStdString();
}

QString fromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

// A text argument, or nothing when it is missing or not a text.
std::optional<QString> textArgument(const QVariantMap& arguments, const QString& key) {
    const QVariant v = arguments.value(key);
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    return v.toString();
}

// A list-of-texts argument, or nothing when it is missing or holds anything but texts.
std::optional<QStringList> listArgument(const QVariantMap& arguments, const QString& key) {
    const QVariant v = arguments.value(key);
    if (v.typeId() == QMetaType::QStringList) return v.toStringList();
    if (v.typeId() != QMetaType::QVariantList) return std::nullopt;
    QStringList out;
    for (const QVariant& item : v.toList()) {
        if (item.typeId() != QMetaType::QString) return std::nullopt;
        out << item.toString();
    }
    return out;
}

Failure missingArgument(const QString& method, const QString& key, const QString& kind) {
    return {QStringLiteral("INVALID_ARGUMENT"),
            QStringLiteral("%1 needs the argument \"%2\" as %3").arg(method, key, kind)};
}

ordered_json message(const char* role, const QString& content) {
    return ordered_json{{"role", role}, {"content", utf8(content)}};
}

ordered_json listSchema() {
    return ordered_json{{"type", "array"},
                        {"items", {{"type", "string"}, {"maxLength", ModelProvider::maxItemLength}}},
                        {"maxItems", ModelProvider::maxListItems}};
}

QString answerQueryText(const QString& query, const QStringList& context) {
    QString text = QStringLiteral("Notes:\n");
    for (int i = 0; i < context.size(); ++i)
        text += QStringLiteral("\nNote %1:\n%2\n").arg(i + 1).arg(context[i]);
    text += QStringLiteral("\nQuestion: ") + query;
    return text;
}

QString describeImageText(const QStringList& labels) {
    return QStringLiteral("Describe in one or two sentences a photo in which these things were detected: ") +
           labels.join(QStringLiteral(", ")) +
           QStringLiteral(". Mention only what the labels suggest and invent no details. Answer with the "
                          "description only.");
}

// A body read as strict UTF-8 and JSON; nothing when it is neither.
std::optional<json> parseJson(const QByteArray& body) {
    try {
        return json::parse(body.constBegin(), body.constEnd());
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// The first `n` units of `text`, one fewer rather than half a surrogate pair.
QString cut(const QString& text, qsizetype n) {
    if (text.size() <= n) return text;
    qsizetype end = n;
    if (end > 0 && text.at(end - 1).isHighSurrogate()) --end;
    return text.left(end);
}

// A server message as the app may show and log it: its first line only, cut to 200 units. Servers
// quote their input in later lines and long messages, and that input is a note or a prompt.
QString firstLine(const QString& said) {
    const qsizetype end = said.indexOf(QRegularExpression(QStringLiteral("[\\r\\n]")));
    QString line = end < 0 ? said : said.left(end);
    line.replace(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]+")), QStringLiteral(" "));
    return cut(line.trimmed(), kMaxServerMessage).trimmed();
}

// The server's own words for a failure: its JSON "error", else the start of its body.
QString serverMessage(const QByteArray& body) {
    if (auto parsed = parseJson(body); parsed && parsed->is_object()) {
        auto it = parsed->find("error");
        if (it != parsed->end() && it->is_string()) return firstLine(fromUtf8(it->get<std::string>()));
    }
    auto decode = QStringDecoder(QStringDecoder::Utf8);
    return firstLine(decode(body.left(4 * kMaxServerMessage)));
}

QString serverText(const QUrl& server) {
    return server.toString(QUrl::RemoveUserInfo | QUrl::StripTrailingSlash);
}

QString withTag(const QString& name) {
    const qsizetype slash = name.lastIndexOf(u'/');
    return name.indexOf(u':', slash + 1) >= 0 ? name : name + QStringLiteral(":latest");
}

} // namespace

bool isChatMethod(const QString& method) {
    static const QStringList methods{QStringLiteral("executeSkill"),     QStringLiteral("describeImage"),
                                     QStringLiteral("generateTags"),     QStringLiteral("generateCategories"),
                                     QStringLiteral("formatTranscript"), QStringLiteral("answerQuery")};
    return methods.contains(method);
}

bool isListMethod(const QString& method) {
    return method == QLatin1String("generateTags") || method == QLatin1String("generateCategories");
}

ChatRequest chatRequest(const QString& method, const QVariantMap& arguments, const QString& model) {
    ordered_json messages = ordered_json::array();
    bool list = false;
    if (method == QLatin1String("executeSkill")) {
        const auto prompt = textArgument(arguments, QStringLiteral("prompt"));
        if (!prompt) return {{}, missingArgument(method, QStringLiteral("prompt"), QStringLiteral("a text"))};
        messages.push_back(message("user", *prompt));
    } else if (method == QLatin1String("describeImage")) {
        const auto labels = listArgument(arguments, QStringLiteral("labels"));
        if (!labels)
            return {{}, missingArgument(method, QStringLiteral("labels"), QStringLiteral("a list of texts"))};
        messages.push_back(message("user", describeImageText(*labels)));
    } else if (isListMethod(method)) {
        const auto content = textArgument(arguments, QStringLiteral("content"));
        if (!content)
            return {{}, missingArgument(method, QStringLiteral("content"), QStringLiteral("a text"))};
        list = true;
        messages.push_back(
            message("system", method == QLatin1String("generateTags") ? kTagsPrompt : kCategoriesPrompt));
        messages.push_back(message("user", *content));
    } else if (method == QLatin1String("formatTranscript")) {
        const auto transcript = textArgument(arguments, QStringLiteral("transcript"));
        if (!transcript)
            return {{}, missingArgument(method, QStringLiteral("transcript"), QStringLiteral("a text"))};
        messages.push_back(message("system", kTranscriptPrompt));
        messages.push_back(message("user", *transcript));
    } else if (method == QLatin1String("answerQuery")) {
        const auto query = textArgument(arguments, QStringLiteral("query"));
        if (!query) return {{}, missingArgument(method, QStringLiteral("query"), QStringLiteral("a text"))};
        const auto context = listArgument(arguments, QStringLiteral("context"));
        if (!context)
            return {{},
                    missingArgument(method, QStringLiteral("context"), QStringLiteral("a list of texts"))};
        messages.push_back(message("system", kQueryPrompt));
        messages.push_back(message("user", answerQueryText(*query, *context)));
    } else {
        return {{}, Failure{QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("Unknown method ") + method}};
    }
    ordered_json body{{"model", utf8(model)}, {"messages", std::move(messages)}, {"stream", false}};
    if (list) {
        body["format"] = listSchema();
        // Lists are wanted as the note reads, not as the model would vary them.
        body["options"] = ordered_json{{"temperature", 0}};
    }
    return {QByteArray::fromStdString(body.dump()), std::nullopt};
}

QString unreachableText(const QUrl& server, const QString& detail) {
    return QStringLiteral("No model server answers at %1 (%2). The README's section \"Using a local model\" "
                          "says how to install and start one.")
        .arg(serverText(server), detail);
}

std::optional<Failure> httpFailure(const HttpResponse& response, const QString& model, const QUrl& server) {
    if (response.timedOut)
        return Failure{
            QStringLiteral("TIMEOUT"),
            QStringLiteral("The model server at %1 did not answer in time").arg(serverText(server))};
    if (!response.error.isEmpty())
        return Failure{QStringLiteral("NOT_AVAILABLE"), unreachableText(server, response.error)};
    const int status = response.status;
    if (status == 429 || status == 503)
        return Failure{QStringLiteral("RATE_LIMIT"), QStringLiteral("The model server is busy (HTTP %1: %2)")
                                                         .arg(status)
                                                         .arg(serverMessage(response.body))};
    if (status < 200 || status >= 300) {
        const QString said = serverMessage(response.body);
        if (status == 404 && said.contains(QStringLiteral("not found"), Qt::CaseInsensitive))
            return Failure{QStringLiteral("NOT_AVAILABLE"),
                           QStringLiteral("Model %1 not found on the model server at %2")
                               .arg(model, serverText(server))};
        return Failure{QStringLiteral("SERVER_ERROR"),
                       QStringLiteral("The model server answered HTTP %1: %2").arg(status).arg(said)};
    }
    if (response.truncated)
        return Failure{QStringLiteral("INVALID_ANSWER"),
                       QStringLiteral("The model server's answer is longer than %1 MB")
                           .arg(ModelProvider::maxAnswerBytes / (1024 * 1024))};
    if (response.incomplete)
        return Failure{QStringLiteral("INVALID_ANSWER"),
                       QStringLiteral("The model server's answer broke off")};
    return std::nullopt;
}

Answer chatAnswer(const QByteArray& body, bool list) {
    const Failure unreadable{QStringLiteral("INVALID_ANSWER"),
                             QStringLiteral("The model server's answer is not a chat answer")};
    const auto parsed = parseJson(body);
    if (!parsed || !parsed->is_object()) return {{}, unreadable};
    if (auto error = parsed->find("error"); error != parsed->end() && error->is_string())
        return {{}, Failure{QStringLiteral("SERVER_ERROR"), firstLine(fromUtf8(error->get<std::string>()))}};
    const auto msg = parsed->find("message");
    if (msg == parsed->end() || !msg->is_object()) return {{}, unreadable};
    const auto content = msg->find("content");
    if (content == msg->end() || !content->is_string()) return {{}, unreadable};
    const QString text = fromUtf8(content->get<std::string>());
    if (!list) return {text.trimmed(), std::nullopt};

    const Failure notList{QStringLiteral("INVALID_ANSWER"),
                          QStringLiteral("The model's answer is not a JSON array of texts")};
    const auto items = parseJson(QByteArray::fromStdString(content->get<std::string>()));
    if (!items || !items->is_array()) return {{}, notList};
    QStringList raw;
    for (const json& item : *items) {
        if (!item.is_string()) return {{}, notList};
        raw << fromUtf8(item.get<std::string>());
    }
    return {OnDeviceAiService::boundedList(raw, ModelProvider::maxListItems, ModelProvider::maxItemLength),
            std::nullopt};
}

std::optional<QStringList> modelNames(const QByteArray& body) {
    const auto parsed = parseJson(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto models = parsed->find("models");
    if (models == parsed->end() || !models->is_array()) return std::nullopt;
    QStringList names;
    for (const json& m : *models) {
        if (!m.is_object()) continue;
        for (const char* field : {"name", "model"}) {
            auto it = m.find(field);
            if (it != m.end() && it->is_string()) names << fromUtf8(it->get<std::string>());
        }
    }
    return names;
}

bool holdsModel(const QStringList& names, const QString& model) {
    const QString wanted = withTag(model.trimmed());
    for (const QString& n : names)
        if (withTag(n.trimmed()).compare(wanted, Qt::CaseInsensitive) == 0) return true;
    return false;
}

std::optional<Version> serverVersion(const QByteArray& body) {
    const auto parsed = parseJson(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto v = parsed->find("version");
    if (v == parsed->end() || !v->is_string()) return std::nullopt;
    const QString text = fromUtf8(v->get<std::string>());
    static const QRegularExpression pattern(QStringLiteral("^v?(\\d+)\\.(\\d+)(?:\\.(\\d+))?"));
    const auto m = pattern.match(text);
    if (!m.hasMatch()) return std::nullopt;
    return Version{m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), text};
}

bool hasStructuredOutput(const Version& v) {
    if (v.major == 0 && v.minor == 0 && v.patch == 0) return true;
    return v.major > 0 || v.minor >= 5;
}

} // namespace ModelProviderWire
