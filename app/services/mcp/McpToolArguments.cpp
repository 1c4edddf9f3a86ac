#include "McpToolArguments.h"

#include <limits>

namespace {
[[noreturn]] void wrongType(const char* key, const char* expected) {
    throw std::invalid_argument(std::string("argument \"") + key + "\" must be " + expected);
}
} // namespace

const McpToolArguments::Json* McpToolArguments::member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

qint64 McpToolArguments::integer(const Json& arguments, const char* key, qint64 fallback) {
    const Json* value = member(arguments, key);
    if (!value) return fallback;
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        return u > std::uint64_t(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                     : qint64(u);
    }
    if (!value->is_number_integer()) wrongType(key, "an integer");
    return value->get<qint64>();
}

QString McpToolArguments::text(const Json& arguments, const char* key) {
    const Json* value = member(arguments, key);
    if (!value) return {};
    if (!value->is_string()) wrongType(key, "a string");
    return QString::fromStdString(value->get<std::string>());
}

QStringList McpToolArguments::texts(const Json& arguments, const char* key) {
    const Json* value = member(arguments, key);
    if (!value) return {};
    if (!value->is_array()) wrongType(key, "an array of strings");
    QStringList out;
    for (const Json& item : *value) {
        if (!item.is_string()) wrongType(key, "an array of strings");
        out.append(QString::fromStdString(item.get<std::string>()));
    }
    return out;
}
