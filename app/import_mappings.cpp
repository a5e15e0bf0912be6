/*
 * Remembers, for each set of column titles, the field chosen for each column. The choices live in
 * a map keyed by the header key for this run, and are also written to an INI settings file when a
 * path was given. find looks in memory first and falls back to the file. remember writes to both.
 */
#include "app/import_mappings.h"

#include <QCryptographicHash>
#include <QSettings>
#include <QStringList>

namespace korvante {

namespace {

constexpr const char* GROUP = "importar_columnas";

// A fixed-length key: titles may hold anything an INI key cannot.
QString settings_key(const std::vector<std::string>& headers) {
    // SHA-1 in hex gives a 40-character key, whatever the length or the characters of the titles.
    const QByteArray key = QByteArray::fromStdString(header_key(headers));
    return QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex());
}

std::optional<ImportField> field_named(const QString& name) {
    for (const ImportField field : IMPORT_FIELDS)
        if (name == QString::fromUtf8(import_field_label(field)))
            return field;
    return std::nullopt;
}

}  // namespace

std::optional<ColumnMapping> ImportMappings::find(const std::vector<std::string>& headers) const {
    // A file without titles has nothing to recognise it by, so nothing is looked up or kept for
    // it.
    if (headers.empty())
        return std::nullopt;
    if (const auto kept = memory_.find(header_key(headers)); kept != memory_.end())
        return kept->second;
    if (path_.isEmpty())
        return std::nullopt;
    QSettings file(path_, QSettings::IniFormat);
    file.beginGroup(GROUP);
    // The file holds field labels, not numbers, so each name is matched back through field_named.
    const QStringList names = file.value(settings_key(headers)).toStringList();
    if (names.isEmpty())
        return std::nullopt;
    ColumnMapping mapping;
    for (const QString& name : names) {
        const std::optional<ImportField> field = field_named(name);
        // A value this program did not write: the guess is better than half of it.
        if (!field)
            return std::nullopt;
        mapping.push_back(*field);
    }
    return mapping;
}

void ImportMappings::remember(const std::vector<std::string>& headers, const ColumnMapping& mapping) {
    if (headers.empty())
        return;
    // Kept in memory even when there is no file to write it to.
    memory_[header_key(headers)] = mapping;
    if (path_.isEmpty())
        return;
    QStringList names;
    // The labels are stored in column order. Their count may differ from a later file's column
    // count; the caller pads or trims to fit.
    for (const ImportField field : mapping) names << QString::fromUtf8(import_field_label(field));
    QSettings file(path_, QSettings::IniFormat);
    file.beginGroup(GROUP);
    file.setValue(settings_key(headers), names);
}

}  // namespace korvante
