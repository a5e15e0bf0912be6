#include "records/suppress_list.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QString>
#include <QStringDecoder>

#include <system_error>

namespace korvante {

SuppressionSet SUPPRESS;

namespace {

#ifdef _WIN32
constexpr const char* LINE_END = "\r\n";
#else
constexpr const char* LINE_END = "\n";
#endif

// Paths whose content could not be read at load time. Their history must not be
// destroyed by the first save, so that save renames them aside first.
std::mutex unreadable_mutex;
std::set<std::filesystem::path> unreadable_files;

QString qpath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

void remember_unreadable(const std::filesystem::path& file) {
    std::lock_guard lock(unreadable_mutex);
    unreadable_files.insert(std::filesystem::absolute(file));
}

// Moves an unreadable file aside before it is replaced. False when it must not be replaced.
bool set_aside_if_unreadable(const std::filesystem::path& file) {
    std::lock_guard lock(unreadable_mutex);
    auto it = unreadable_files.find(std::filesystem::absolute(file));
    if (it == unreadable_files.end()) return true;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        unreadable_files.erase(it);
        return !ec;
    }
    const QString stamp = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
    std::filesystem::path aside = file;
    aside += ".unreadable-" + stamp.toStdString();
    for (int n = 1; std::filesystem::exists(aside, ec); ++n) {
        aside = file;
        aside += ".unreadable-" + stamp.toStdString() + "-" + std::to_string(n);
    }
    std::filesystem::rename(file, aside, ec);
    if (ec) return false;
    unreadable_files.erase(it);
    return true;
}

}  // namespace

PhoneSet load_suppress(const std::filesystem::path& file) {
    QFile f(qpath(file));
    if (!f.exists()) return {};
    if (!f.open(QIODevice::ReadOnly)) {
        remember_unreadable(file);
        return {};
    }
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        remember_unreadable(file);
        return {};
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) {
        remember_unreadable(file);
        return {};
    }
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);

    PhoneSet numbers;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i <= n; ++i) {
        if (i < n && text[i] != u'\n' && text[i] != u'\r') continue;
        const QString entry = text.mid(start, i - start).trimmed();
        if (!entry.isEmpty()) numbers.insert(entry.toStdString());
        start = i + 1;
    }
    return numbers;
}

bool save_suppress(const PhoneSet& numbers, const std::filesystem::path& file) {
    try {
        if (!set_aside_if_unreadable(file)) return false;
        std::string content;
        for (const auto& number : numbers) {
            if (!content.empty()) content += LINE_END;
            content += number;
        }
        QSaveFile out(qpath(file));
        if (!out.open(QIODevice::WriteOnly)) return false;
        if (out.write(content.data(), static_cast<qint64>(content.size())) != static_cast<qint64>(content.size())) {
            out.cancelWriting();
            return false;
        }
        return out.commit();
    } catch (...) {
        return false;
    }
}

bool clear_suppress_file(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (ec) return false;
    return !std::filesystem::exists(file, ec) && !ec;
}

}  // namespace korvante
