#include "app/lead_filter.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

#include "app/lead_list_model.h"
#include "search/phone_normalizer.h"

namespace korvante {

namespace {

// The letters of U+00C0 to U+00FF that fold to one ASCII letter (an accented vowel, "ñ",
// "ç"), indexed from U+00C0; 0 for the others (Æ, Ø, ß, ×…), which take the general path.
constexpr char LATIN1_FOLDED[64] = {
    'a', 'a', 'a', 'a', 'a', 'a', 0,   'c', 'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i',  // C0-CF
    0,   'n', 'o', 'o', 'o', 'o', 'o', 0,   0,   'u', 'u', 'u', 'u', 'y', 0,   0,    // D0-DF
    'a', 'a', 'a', 'a', 'a', 'a', 0,   'c', 'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i',  // E0-EF
    0,   'n', 'o', 'o', 'o', 'o', 'o', 0,   0,   'u', 'u', 'u', 'u', 'y', 0,   'y',  // F0-FF
};

// Unicode folding: case folded, decomposed with compatibility forms, marks dropped.
void append_unicode_folded(std::string& out, std::string_view text) {
    const QString decomposed = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
                                   .toCaseFolded()
                                   .normalized(QString::NormalizationForm_KD);
    QString bare;
    bare.reserve(decomposed.size());
    for (const QChar ch : decomposed) {
        if (!ch.isMark())
            bare.append(ch);
    }
    out += bare.toCaseFolded().toStdString();
}

// Leads are folded by the hundred thousand after a refresh: ASCII and the accented letters
// of Spanish are folded byte by byte (to what the Unicode path gives for them), and only a
// text holding any other character goes through Qt's normalisation.
void append_folded(std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
            continue;
        }
        const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        const char folded =
            byte == 0xC3 && next >= 0x80 && next <= 0xBF ? LATIN1_FOLDED[static_cast<std::size_t>(next - 0x80)] : '\0';
        if (folded == 0) {
            out.resize(start);
            append_unicode_folded(out, text);
            return;
        }
        out += folded;
        ++i;
    }
}

}  // namespace

std::string fold_for_filter(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_folded(out, text);
    return out;
}

std::string folded_lead_text(const Contact& c) {
    std::string text;
    append_folded_lead_text(text, c);
    return text;
}

void append_folded_lead_text(std::string& out, const Contact& c) {
    for (const std::string* field :
         {&c.nombre, &c.telefono, &c.email, &c.instagram, &c.facebook, &c.website, &c.whatsapp}) {
        append_folded(out, *field);
        out += '\n';
    }
}

bool LeadFilter::active() const {
    return only_uncontacted || only_with_email || only_with_whatsapp || stage || follow_up != FollowUp::None ||
           !text.trimmed().isEmpty();
}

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
    : only_uncontacted_(filter.only_uncontacted),
      only_with_email_(filter.only_with_email),
      only_with_whatsapp_(filter.only_with_whatsapp),
      stage_(filter.stage),
      follow_up_(filter.follow_up),
      today_(filter.today) {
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
    if (only_with_whatsapp_ && row.contact.whatsapp.empty())
        return false;
    if (stage_ && row.status.stage != *stage_)
        return false;
    if (follow_up_ != FollowUp::None && follow_up_of(row.status, today_) != follow_up_)
        return false;
    if (words_.empty())
        return true;
    const bool all_words = std::all_of(words_.begin(), words_.end(),
                                       [&](const std::string& word) { return folded.find(word) != std::string_view::npos; });
    if (all_words)
        return true;
    const std::string_view phone = row.contact.telefono;
    const std::string_view whatsapp = row.contact.whatsapp;
    return std::any_of(phone_digits_.begin(), phone_digits_.end(), [&](const std::string& digits) {
        return phone.find(digits) != std::string_view::npos || whatsapp.find(digits) != std::string_view::npos;
    });
}

}  // namespace korvante
