#pragma once
// The note tools and note resources behind the assistant server's "tools/*" and "resources/*"
// methods. They read through the index and the note files and write through the index's note
// operations, without the app's note state holder.

#include "McpToolArguments.h"

#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

// A tool's own refusal; the client sees "Internal error: Exception: <message>".
class McpToolError : public std::runtime_error {
public:
    explicit McpToolError(const QString& message)
        : std::runtime_error("Exception: " + message.toStdString()) {}
};

class McpNoteTools {
public:
    using Json = nlohmann::ordered_json;

    static constexpr int kResourceCount = 25;

    // The five tool definitions in the order "tools/list" gives them.
    static Json toolDefinitions();
    // {"content":[{"type":"text","text":…}]}
    static Json textResult(const QString& text);

    QCoro::Task<Json> callTool(const std::string& name, const Json& arguments);
    QCoro::Task<Json> listResources();
    QCoro::Task<Json> readResource(const Json& params);
};
