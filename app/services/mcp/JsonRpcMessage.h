#pragma once
// One JSON-RPC 2.0 request as the assistant server reads it, and the envelopes it writes back. The
// id is kept as the exact JSON text the client sent, so 1.0, 1e2 or "\u00e9" come back as written.

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>

class JsonRpcParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class JsonRpcMessage {
public:
    // Deeper values are refused before anything is built: the JSON library copies and compares
    // values recursively, and a value nested tens of thousands deep overflows the stack.
    static constexpr int kMaxDepth = 64;

    std::optional<std::string> method; // nothing when absent
    std::string rawId = "null";        // the id's JSON text as received
    nlohmann::ordered_json params = nlohmann::ordered_json::object();

    // Throws JsonRpcParseError when the body is not UTF-8 JSON text holding an object whose "method"
    // is text when present and whose "params" is an object (null counts as absent), or when it nests
    // arrays and objects more than kMaxDepth deep.
    static JsonRpcMessage parse(const QByteArray& body);

    static QByteArray success(const std::string& rawId, const nlohmann::ordered_json& result);
    static QByteArray error(const std::string& rawId, int code, const std::string& message);

    // Compact UTF-8 without \u escapes; bytes that are not UTF-8 become U+FFFD instead of failing.
    static std::string dump(const nlohmann::ordered_json& value);
};
