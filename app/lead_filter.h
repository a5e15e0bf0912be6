#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/contact.h"
#include "records/lead_stage.h"

namespace korvante {

struct LeadRow;

// `text` (UTF-8) as the list's filter compares it: case folded, accents and other marks
// dropped, compatibility forms unified ("Peña" and "PENA" both give "pena", "ﬁ" gives "fi").
std::string fold_for_filter(std::string_view text);

// The fields of a lead that the filter searches, folded once: name, phone, e-mail,
// Instagram, Facebook, web site and the WhatsApp number of its site, one per line.
std::string folded_lead_text(const Contact& c);
// The same, appended to `out`.
void append_folded_lead_text(std::string& out, const Contact& c);

// What the user asked of the list: the text typed in the filter box and the toggles.
struct LeadFilter {
    QString text;
    bool only_uncontacted = false;
    bool only_with_email = false;
    bool only_with_whatsapp = false;  // leads whose own site gives their WhatsApp
    // Only the leads at this stage; nullopt: every stage.
    std::optional<Stage> stage = std::nullopt;
    // Only the leads whose follow-up is due today (Today) or past due (Overdue); None: all.
    FollowUp follow_up = FollowUp::None;
    // The day the follow-ups are measured against, YYYY-MM-DD.
    std::string today = {};

    // Whether the list then shows fewer than all its leads (blank text filters nothing).
    bool active() const;
    bool operator==(const LeadFilter&) const = default;
};

// A filter prepared once per change, then tried against each lead. A lead matches when each
// word of the text is found in one of its folded fields. A text made of a phone's characters
// alone (digits, spaces, "+", "-", parentheses, dots) also matches the leads whose phone, or
// site's WhatsApp, holds its digits, with or without the national "0" and "15" ("0341
// 15-555-0110" finds +5493415550110).
class LeadQuery {
public:
    explicit LeadQuery(const LeadFilter& filter);

    // Whether the text part needs the leads' folded texts at all.
    bool needs_text() const { return !words_.empty(); }
    // `folded` is folded_lead_text(row.contact); ignored when needs_text() is false.
    bool matches(const LeadRow& row, std::string_view folded) const;

private:
    bool only_uncontacted_;
    bool only_with_email_;
    bool only_with_whatsapp_;
    std::optional<Stage> stage_;
    FollowUp follow_up_;
    std::string today_;
    std::vector<std::string> words_;
    // Digits that a matching phone holds, when the text looks like a phone.
    std::vector<std::string> phone_digits_;
};

}  // namespace korvante
