#include "app/lead_filter.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

#include "app/lead_list_model.h"
#include "search/phone_normalizer.h"

namespace korvante {

std::string fold_for_filter(std::string_view text) {
    // Most of a lead is ASCII (phones, addresses, handles): those bytes are lower-cased in
    // place, and only text with other characters goes through Unicode folding.
    const bool ascii = std::all_of(text.begin(), text.end(), [](char ch) { return (ch & 0x80) == 0; });
    if (ascii) {
        std::string out(text);
        for (char& ch : out) {
            if (ch >= 'A' && ch <= 'Z')
                ch = static_cast<char>(ch - 'A' + 'a');
        }
        return out;
    }
    const QString decomposed = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
                                   .toCaseFolded()
                                   .normalized(QString::NormalizationForm_KD);
    QString bare;
    bare.reserve(decomposed.size());
    for (const QChar ch : decomposed) {
        if (!ch.isMark())
            bare.append(ch);
    }
    return bare.toCaseFolded().toStdString();
}

std::string folded_lead_text(const Contact& c) {
    std::string text;
    text.reserve(c.nombre.size() + c.telefono.size() + c.email.size() + c.instagram.size() + c.facebook.size() +
                 c.website.size() + 6);
    for (const std::string* field : {&c.nombre, &c.telefono, &c.email, &c.instagram, &c.facebook, &c.website}) {
        text += fold_for_filter(*field);
        text += '\n';
    }
    return text;
}

bool LeadFilter::active() const { return only_uncontacted || only_with_email || !text.trimmed().isEmpty(); }

namespace {

bool looks_like_phone(const QString& text) {
    bool digit = false;
    for (const QChar ch : text) {
        if (ch.isDigit() && ch.unicode() < 128) {
            digit = true;
        } else if (!ch.isSpace() && !QStringLiteral("+-().").contains(ch)) {
            return false;
        }
    }
    return digit;
}

}  // namespace

LeadQuery::LeadQuery(const LeadFilter& filter)
    : only_uncontacted_(filter.only_uncontacted), only_with_email_(filter.only_with_email) {
    const QString text = filter.text.trimmed();
    if (text.isEmpty())
        return;
    for (const QString& word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        words_.push_back(fold_for_filter(word.toStdString()));

    if (looks_like_phone(text)) {
        const std::string raw = text.toStdString();
        std::string digits = only_digits(raw);
        // A national number is written after a "0"; the phone holds it without.
        digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
        if (!digits.empty())
            phone_digits_.push_back(digits);
        if (const auto e164 = normalize_phone_ar(raw))
            phone_digits_.push_back(only_digits(*e164));
    }
}

bool LeadQuery::matches(const LeadRow& row, std::string_view folded) const {
    if (only_uncontacted_ && row.contacted)
        return false;
    if (only_with_email_ && row.contact.email.empty())
        return false;
    if (words_.empty())
        return true;
    const bool all_words = std::all_of(words_.begin(), words_.end(),
                                       [&](const std::string& word) { return folded.find(word) != std::string_view::npos; });
    if (all_words)
        return true;
    const std::string_view phone = row.contact.telefono;
    return std::any_of(phone_digits_.begin(), phone_digits_.end(),
                       [&](const std::string& digits) { return phone.find(digits) != std::string_view::npos; });
}

}  // namespace korvante
