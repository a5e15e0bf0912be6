#include "records/suppress_list.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringView>
#include <QUtf8StringView>

#include "base/durable_file.h"
#include "base/file_aside.h"
#include "records/phone_identity.h"

#include <algorithm>
#include <iterator>
#include <system_error>
#include <vector>

namespace korvante {

namespace {

#ifdef _WIN32
constexpr const char* LINE_END = "\r\n";
#else
constexpr const char* LINE_END = "\n";
#endif

QString qpath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// A byte-order mark is as invisible as white space, and one can sit at any line's start when
// files were joined or a line pasted from another file; it is no part of a number. Dropping
// it everywhere also keeps an entry from beginning with one, which a save would put at the
// start of the file, where it would read as the file's own mark and vanish.
bool is_blank(QChar c) { return c.isSpace() || c == QChar(0xFEFF); }

QStringView trimmed_entry(QStringView line) {
    while (!line.isEmpty() && is_blank(line.front())) line = line.mid(1);
    while (!line.isEmpty() && is_blank(line.back())) line.chop(1);
    return line;
}

}  // namespace

SuppressLoad load_suppress(const std::filesystem::path& file) {
    SuppressLoad result;
    QFile f(qpath(file));
    if (!f.exists()) return result;
    if (!f.open(QIODevice::ReadOnly)) {
        result.unreadable = true;
        return result;
    }
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        result.unreadable = true;
        return result;
    }

    // Line ends are ASCII and never part of a multi-byte character, so the lines can be cut
    // out of the bytes before each is checked on its own: one line in another encoding costs
    // that line, not the whole history.
    qsizetype start = 0;
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i <= n; ++i) {
        if (i < n && bytes[i] != '\n' && bytes[i] != '\r') continue;
        const QUtf8StringView line(bytes.constData() + start, i - start);
        start = i + 1;
        if (!line.isValidUtf8()) {
            ++result.skipped_lines;
            continue;
        }
        const QString text = line.toString();
        const QStringView entry = trimmed_entry(text);
        if (!entry.isEmpty()) result.numbers.insert(entry.toString().toStdString());
    }
    return result;
}

bool save_suppress(const PhoneSet& numbers, const std::filesystem::path& file, std::string* error) {
    try {
        std::string content;
        for (const auto& number : numbers) {
            if (!content.empty()) content += LINE_END;
            content += number;
        }
        return replace_file_durably(file, content, error);
    } catch (const std::exception& e) {
        if (error != nullptr) *error = e.what();
        return false;
    }
}

bool clear_suppress_file(const std::filesystem::path& file) {
    std::error_code ec;
    // Judged by what is left, not by remove()'s complaint: under a folder path that is a
    // plain file no file can exist, yet remove() reports ENOTDIR for it.
    std::filesystem::remove(file, ec);
    const bool left = std::filesystem::exists(file, ec);
    return !ec && !left;
}

void SuppressionSet::load() {
    std::lock_guard lock(mutex_);
    SuppressLoad loaded = load_suppress(file_);
    numbers_ = std::move(loaded.numbers);
    skipped_lines_ = loaded.skipped_lines;
    keep_file_ = loaded.loses_data();
    reset_mended_identities_locked();
}

std::size_t SuppressionSet::skipped_lines() const {
    std::lock_guard lock(mutex_);
    return skipped_lines_;
}

bool lead_contacted(const PhoneSet& numbers, const Contact& lead) {
    return numbers.contains(lead.telefono) || (!lead.whatsapp.empty() && numbers.contains(lead.whatsapp));
}

bool SuppressionSet::contains(const std::string& phone) const {
    std::lock_guard lock(mutex_);
    return numbers_.contains(phone);
}

bool SuppressionSet::contains_lead(const Contact& lead) const {
    std::lock_guard lock(mutex_);
    return lead_contacted(numbers_, lead);
}

std::size_t SuppressionSet::size() const {
    std::lock_guard lock(mutex_);
    return numbers_.size() - mended_.size();
}

PhoneSet SuppressionSet::snapshot() const {
    std::lock_guard lock(mutex_);
    return entries_locked();
}

void SuppressionSet::assign(PhoneSet numbers) {
    std::lock_guard lock(mutex_);
    numbers_ = std::move(numbers);
    reset_mended_identities_locked();
}

SuppressionSet::SaveResult SuppressionSet::add_and_save(const std::string& phone) {
    return add_and_save(std::vector<std::string>{phone});
}

SuppressionSet::SaveResult SuppressionSet::add_and_save(const std::vector<std::string>& phones) {
    std::lock_guard lock(mutex_);
    for (const std::string& phone : phones) {
        // A mended identity contacted again becomes an entry of its own.
        if (mended_.erase(phone) == 0) {
            numbers_.insert(phone);
            add_mended_identities_locked(phone);
        }
    }
    return save_locked();
}

SuppressionSet::AddAllResult SuppressionSet::add_all_and_save(const std::vector<std::string>& phones) {
    std::lock_guard lock(mutex_);
    AddAllResult result;
    for (const std::string& phone : phones) {
        if (numbers_.contains(phone)) {
            ++result.present;
            mended_.erase(phone);
            continue;
        }
        ++result.added;
        numbers_.insert(phone);
        add_mended_identities_locked(phone);
    }
    if (result.added > 0 || result.present > 0) result.save = save_locked();
    else result.save.saved = true;
    return result;
}

void SuppressionSet::add_mended_identities_locked(const std::string& entry) {
    for (std::string& identity : mended_identities(entry)) {
        if (numbers_.insert(identity).second) mended_.insert(std::move(identity));
    }
}

void SuppressionSet::reset_mended_identities_locked() {
    mended_.clear();
    std::vector<std::string> found;
    for (const std::string& entry : numbers_) {
        if (!may_be_written_the_earlier_way(entry)) continue;
        for (std::string& identity : mended_identities(entry)) found.push_back(std::move(identity));
    }
    // An identity that is an entry of its own stays one.
    for (std::string& identity : found) {
        if (numbers_.insert(identity).second) mended_.insert(std::move(identity));
    }
}

PhoneSet SuppressionSet::entries_locked() const {
    if (mended_.empty()) return numbers_;
    PhoneSet entries;
    std::set_difference(numbers_.begin(), numbers_.end(), mended_.begin(), mended_.end(),
                        std::inserter(entries, entries.end()));
    return entries;
}

SuppressionSet::SaveResult SuppressionSet::save_locked() {
    if (keep_file_) {
        // The history that could not be read, whole or in part, must not be destroyed by
        // this save.
        if (!set_aside_unreadable(file_)) {
            return {false, "no se pudo apartar el archivo ilegible " + file_.filename().string()};
        }
        keep_file_ = false;
    }
    SaveResult result;
    result.saved = mended_.empty() ? save_suppress(numbers_, file_, &result.error)
                                   : save_suppress(entries_locked(), file_, &result.error);
    return result;
}

bool SuppressionSet::empty_without_file() const {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    return numbers_.empty() && !std::filesystem::exists(file_, ec);
}

bool SuppressionSet::clear() {
    std::lock_guard lock(mutex_);
    const bool deleted = clear_suppress_file(file_);
    // A file deleted on purpose has nothing left worth keeping.
    if (deleted) keep_file_ = false;
    numbers_.clear();
    mended_.clear();
    return deleted;
}

}  // namespace korvante
