#pragma once
// Reading the arguments of a tool call. A missing argument, or one given as null, takes its
// default; one of the wrong JSON type fails the call.

#include <QStringList>

#include <nlohmann/json.hpp>

#include <stdexcept>

class McpToolArguments {
public:
    using Json = nlohmann::ordered_json;

    // The member `key` of `object`; nullptr when absent, null, or `object` is no object.
    static const Json* member(const Json& object, const char* key);

    static qint64 integer(const Json& arguments, const char* key, qint64 fallback);
    static QString text(const Json& arguments, const char* key);
    static QStringList texts(const Json& arguments, const char* key);
};
