#include "Plugins.h"

#include "platform/Console.h"
#include "utils/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

// Preferences live in one JSON object: strings as strings, integers as numbers, string lists as
// arrays of strings. Every change rewrites the file atomically; one that cannot be saved leaves the
// old file whole, answers false and says why on the console. Setting a value the file already holds
// writes nothing: each start sets some values to what they were, and a write waits for the disk.

using json = nlohmann::ordered_json;

JsonPreferenceStore::JsonPreferenceStore(QString path)
    : m_path(std::move(path)) {
    reload();
}

void JsonPreferenceStore::reload() {
    m_values.clear();
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly)) return;
    const QByteArray bytes = f.readAll();
    json doc = json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        Console::print(
            QStringLiteral("Preferences: unreadable preference file %1, starting empty").arg(m_path));
        return;
    }
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        const json& v = it.value();
        if (v.is_string()) {
            m_values.insert(key, QString::fromStdString(v.get<std::string>()));
        } else if (v.is_number_integer()) {
            m_values.insert(key, QVariant::fromValue<qint64>(v.get<qint64>()));
        } else if (v.is_array()) {
            QStringList list;
            for (const auto& item : v)
                if (item.is_string()) list << QString::fromStdString(item.get<std::string>());
            m_values.insert(key, list);
        }
    }
}

bool JsonPreferenceStore::save() {
    json doc = json::object();
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
        const std::string key = it.key().toStdString();
        const QVariant& v = it.value();
        if (v.typeId() == QMetaType::QStringList) {
            json arr = json::array();
            for (const QString& s : v.toStringList())
                arr.push_back(s.toStdString());
            doc[key] = arr;
        } else if (v.typeId() == QMetaType::LongLong) {
            doc[key] = v.toLongLong();
        } else {
            doc[key] = v.toString().toStdString();
        }
    }
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    try {
        AtomicFile::write(m_path, QByteArray::fromStdString(doc.dump(2)));
        m_unsaved = false;
        return true;
    } catch (const std::exception& e) {
        Console::print(QStringLiteral("Preferences: could not save: %1").arg(QString::fromUtf8(e.what())));
        m_unsaved = true;
        return false;
    }
}

bool JsonPreferenceStore::put(const QString& key, const QVariant& value) {
    const auto it = m_values.constFind(key);
    if (!m_unsaved && it != m_values.cend() && it->typeId() == value.typeId() && *it == value) return true;
    m_values.insert(key, value);
    return save();
}

std::optional<QString> JsonPreferenceStore::getString(const QString& key) const {
    auto it = m_values.constFind(key);
    if (it == m_values.cend() || it->typeId() != QMetaType::QString) return std::nullopt;
    return it->toString();
}

std::optional<qint64> JsonPreferenceStore::getInt(const QString& key) const {
    auto it = m_values.constFind(key);
    if (it == m_values.cend() || it->typeId() != QMetaType::LongLong) return std::nullopt;
    return it->toLongLong();
}

std::optional<QStringList> JsonPreferenceStore::getStringList(const QString& key) const {
    auto it = m_values.constFind(key);
    if (it == m_values.cend() || it->typeId() != QMetaType::QStringList) return std::nullopt;
    return it->toStringList();
}

bool JsonPreferenceStore::containsKey(const QString& key) const {
    return m_values.contains(key);
}

QStringList JsonPreferenceStore::keys() const {
    return m_values.keys();
}

bool JsonPreferenceStore::setString(const QString& key, const QString& value) {
    return put(key, value);
}

bool JsonPreferenceStore::setInt(const QString& key, qint64 value) {
    return put(key, QVariant::fromValue<qint64>(value));
}

bool JsonPreferenceStore::setStringList(const QString& key, const QStringList& value) {
    return put(key, value);
}

bool JsonPreferenceStore::remove(const QString& key) {
    if (m_values.remove(key) == 0) return true;
    return save();
}
