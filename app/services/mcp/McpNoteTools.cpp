#include "McpNoteTools.h"

using Json = nlohmann::ordered_json;

namespace {
Json property(const char* type, const char* description) {
    return Json{{"type", type}, {"description", description}};
}
Json schema(Json properties) {
    return Json{{"type", "object"}, {"properties", std::move(properties)}};
}
Json schema(Json properties, Json required) {
    Json s = schema(std::move(properties));
    s["required"] = std::move(required);
    return s;
}
Json tool(const char* name, const char* description, Json inputSchema) {
    return Json{{"name", name}, {"description", description}, {"inputSchema", std::move(inputSchema)}};
}
} // namespace

Json McpNoteTools::toolDefinitions() {
    Json tags =
        Json{{"type", "array"}, {"items", {{"type", "string"}}}, {"description", "Optional list of tags"}};
    return Json::array({
        tool("list_notes",
             "List all notes in Lorelight. Returns id, title/preview, tags, and date for each note.",
             schema({{"limit", property("integer", "Max number of notes to return (default 20, max 100)")},
                     {"offset", property("integer", "Number of notes to skip for pagination (default 0)")}})),
        tool("search_notes",
             "Search notes by keyword, tag, or phrase. Returns matching notes with content previews.",
             schema({{"query", property("string", "Search query \u2014 keyword, phrase, or tag")}},
                    {"query"})),
        tool("get_note", "Get the full content of a specific note by its ID.",
             schema({{"id", property("string", "The UUID of the note")}}, {"id"})),
        tool(
            "create_note", "Create a new note in Lorelight.",
            schema({{"content", property("string", "The main text content of the note (Markdown supported)")},
                    {"tags", tags}},
                   {"content"})),
        tool("update_note", "Update the content of an existing note.",
             schema({{"id", property("string", "The UUID of the note to update")},
                     {"content", property("string", "The new content for the note")}},
                    {"id", "content"})),
    });
}

Json McpNoteTools::textResult(const QString& text) {
    return Json{{"content", Json::array({Json{{"type", "text"}, {"text", text.toStdString()}}})}};
}

QCoro::Task<Json> McpNoteTools::callTool(const std::string& name, const Json& arguments) {
    Q_UNUSED(arguments);
    throw McpToolError(QStringLiteral("Unknown tool: ") + QString::fromStdString(name));
    co_return Json();
}

QCoro::Task<Json> McpNoteTools::listResources() {
    co_return Json{{"resources", Json::array()}};
}

QCoro::Task<Json> McpNoteTools::readResource(const Json& params) {
    Q_UNUSED(params);
    throw McpToolError(QStringLiteral("URI required"));
    co_return Json();
}
