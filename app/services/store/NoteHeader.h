#pragma once
// NoteHeader: the parsed front matter of a note file as a small tree, and the two ways to get it.
//
// parseFast reads the block-style subset of YAML that the note writer emits (simple keys, nested
// maps and lists by indentation, plain and double-quoted scalars, "|-" and "|" literal blocks) at a
// fraction of a general parser's cost; it gives nothing for any header outside that subset, which
// then goes to parseYaml (yaml-cpp). Both give the same tree for every header parseFast accepts.

#include <QString>
#include <QStringView>

#include <optional>
#include <string>
#include <vector>

struct HeaderValue {
    enum class Type { Undefined, Null, Scalar, Map, Seq };
    Type type = Type::Undefined;
    QString text;                    // scalars
    std::string tag = "?";           // "?" plain, "!" quoted or literal, or an explicit tag
    std::vector<QString> keys;       // maps: keys[i] names values[i]
    std::vector<HeaderValue> values; // map values, or the items of a list
    std::vector<int> keyLines;       // maps: the 0-based header line each key stands on

    bool isDefined() const { return type != Type::Undefined; }
    bool isScalar() const { return type == Type::Scalar; }
    bool isMap() const { return type == Type::Map; }
    bool isSeq() const { return type == Type::Seq; }
    // The value under the first equal key of a map; an undefined value otherwise.
    const HeaderValue& operator[](QLatin1String key) const;
    const HeaderValue& operator[](const char* key) const { return (*this)[QLatin1String(key)]; }

    // The tree alone: where a key stood is not part of its value.
    bool operator==(const HeaderValue& o) const {
        return type == o.type && text == o.text && tag == o.tag && keys == o.keys && values == o.values;
    }
};

namespace NoteHeader {
std::optional<HeaderValue> parseFast(QStringView header);
// Limits of a header that goes to yaml-cpp; the writer's own headers stay far below them.
constexpr qsizetype kMaxHeaderChars = 256 * 1024;
constexpr qsizetype kMaxYamlNodes = 20000;
constexpr int kMaxYamlDepth = 64;
// Throws what yaml-cpp throws for text that is not YAML, and refuses anchors, aliases and headers
// beyond the limits above before building anything.
HeaderValue parseYaml(const QString& header);
} // namespace NoteHeader
