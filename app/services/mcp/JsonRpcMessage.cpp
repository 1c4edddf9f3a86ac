#include "JsonRpcMessage.h"

#include <QStringDecoder>

#include <algorithm>
#include <string_view>

namespace {
using Json = nlohmann::ordered_json;

bool isJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

size_t skipSpace(std::string_view s, size_t pos) {
    while (pos < s.size() && isJsonSpace(s[pos]))
        ++pos;
    return pos;
}

// `pos` is at the opening quote; returns the position after the closing one.
size_t skipString(std::string_view s, size_t pos) {
    for (++pos; pos < s.size(); ++pos) {
        if (s[pos] == '\\')
            ++pos;
        else if (s[pos] == '"')
            return pos + 1;
    }
    return s.size();
}

size_t skipValue(std::string_view s, size_t pos) {
    if (pos >= s.size()) return pos;
    if (s[pos] == '"') return skipString(s, pos);
    if (s[pos] == '{' || s[pos] == '[') {
        int depth = 0;
        while (pos < s.size()) {
            const char c = s[pos];
            if (c == '"') {
                pos = skipString(s, pos);
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if (c == '}' || c == ']') {
                if (--depth == 0) return pos + 1;
            }
            ++pos;
        }
        return pos;
    }
    while (pos < s.size() && !isJsonSpace(s[pos]) && s[pos] != ',' && s[pos] != '}' && s[pos] != ']')
        ++pos;
    return pos;
}

// The text of the top-level member "id" of a body already known to be a valid JSON object. As in
// the parsed object, the last of duplicate keys counts.
std::optional<std::string> rawMember(std::string_view s, const std::string& name) {
    std::optional<std::string> found;
    size_t pos = skipSpace(s, 0);
    if (pos >= s.size() || s[pos] != '{') return found;
    ++pos;
    while (true) {
        pos = skipSpace(s, pos);
        if (pos >= s.size() || s[pos] != '"') return found;
        const size_t keyEnd = skipString(s, pos);
        const std::string key = Json::parse(s.substr(pos, keyEnd - pos)).get<std::string>();
        pos = skipSpace(s, keyEnd);
        if (pos >= s.size() || s[pos] != ':') return found;
        const size_t valueStart = skipSpace(s, pos + 1);
        const size_t valueEnd = skipValue(s, valueStart);
        if (key == name) found = std::string(s.substr(valueStart, valueEnd - valueStart));
        pos = skipSpace(s, valueEnd);
        if (pos >= s.size() || s[pos] != ',') return found;
        ++pos;
    }
}

// The deepest nesting of arrays and objects in the text, counted until it passes `limit`. Brackets
// inside strings do not count; the text need not be valid JSON (the parser judges that after).
int nestingDepth(std::string_view s, int limit) {
    int depth = 0, deepest = 0;
    for (size_t pos = 0; pos < s.size(); ++pos) {
        const char c = s[pos];
        if (c == '"') {
            pos = skipString(s, pos) - 1;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            if (deepest > limit) break;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

std::string withoutLibraryPrefix(const std::string& what) {
    // "[json.exception.parse_error.101] parse error at …": the bracketed tag helps nobody.
    if (!what.empty() && what.front() == '[') {
        const size_t close = what.find("] ");
        if (close != std::string::npos) return what.substr(close + 2);
    }
    return what;
}
} // namespace

JsonRpcMessage JsonRpcMessage::parse(const QByteArray& body) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(body);
    if (decoder.hasError()) throw JsonRpcParseError("the body is not valid UTF-8");

    std::string_view text(body.constData(), size_t(body.size()));
    // The JSON reader passes over a byte-order mark; the id is read from the same text it reads.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (nestingDepth(text, kMaxDepth) > kMaxDepth)
        throw JsonRpcParseError("the request nests deeper than " + std::to_string(kMaxDepth) + " levels");
    Json json;
    try {
        json = Json::parse(text);
    } catch (const Json::exception& e) {
        // Not only syntax: a number too large for a double ("1e999") is refused as out of range.
        throw JsonRpcParseError(withoutLibraryPrefix(e.what()));
    }
    if (!json.is_object()) throw JsonRpcParseError("the request is not a JSON object");

    JsonRpcMessage message;
    if (auto it = json.find("method"); it != json.end()) {
        if (!it->is_string()) throw JsonRpcParseError("\"method\" is not a string");
        message.method = it->get<std::string>();
    }
    if (auto it = json.find("params"); it != json.end() && !it->is_null()) {
        if (!it->is_object()) throw JsonRpcParseError("\"params\" is not an object");
        message.params = std::move(*it);
    }
    if (json.contains("id")) message.rawId = rawMember(text, "id").value_or("null");
    return message;
}

std::string JsonRpcMessage::dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

QByteArray JsonRpcMessage::success(const std::string& rawId, const Json& result) {
    std::string out = R"({"jsonrpc":"2.0","id":)";
    out += rawId;
    out += R"(,"result":)";
    out += dump(result);
    out += '}';
    return QByteArray::fromStdString(out);
}

QByteArray JsonRpcMessage::error(const std::string& rawId, int code, const std::string& message) {
    Json error = Json::object();
    error["code"] = code;
    error["message"] = message;
    std::string out = R"({"jsonrpc":"2.0","id":)";
    out += rawId;
    out += R"(,"error":)";
    out += dump(error);
    out += '}';
    return QByteArray::fromStdString(out);
}
