/*
 * Gives each stage its display name and stored code, classifies a follow-up date against today,
 * and builds funnel figures from the status map. Dates and timestamps are compared as text, which
 * works because they all share the YYYY-MM-DD prefix layout.
 */
#include "records/lead_stage.h"

#include <algorithm>
#include <map>

namespace korvante {

const char* stage_name(Stage stage) {
    switch (stage) {
        case Stage::Nuevo:
            return "Nuevo";
        case Stage::Contactado:
            return "Contactado";
        case Stage::Respondio:
            return "Respondió";
        case Stage::Interesado:
            return "Interesado";
        case Stage::Cliente:
            return "Cliente";
        case Stage::NoInteresado:
            return "No interesado";
        case Stage::NoContactar:
            return "No contactar";
    }
    // Reached only for a Stage value outside the seven enumerators, such as one cast from an
    // unknown int; it shows as "Nuevo".
    return "Nuevo";
}

int stage_code(Stage stage) {
    return static_cast<int>(stage);
}

std::optional<Stage> stage_from_code(int code) {
    // The code indexes ALL_STAGES, so it has to match the enum order: 0 gives Nuevo and 6 gives
    // NoContactar, while 7 or -1 give nullopt.
    if (code < 0 || code >= static_cast<int>(ALL_STAGES.size()))
        return std::nullopt;
    return ALL_STAGES.at(static_cast<std::size_t>(code));
}

FollowUp follow_up_of(const LeadStatus& status, std::string_view today) {
    if (status.seguimiento.empty())
        return FollowUp::None;
    // Both are YYYY-MM-DD: their text order is the calendar's.
    const int order = std::string_view(status.seguimiento).compare(today);
    // A follow-up date earlier than today compares below it and is Overdue; an equal one is Today.
    return order == 0 ? FollowUp::Today : order < 0 ? FollowUp::Overdue : FollowUp::Later;
}

FunnelFigures funnel_since(const StatusMap& statuses, std::string_view since) {
    FunnelFigures f;
    std::map<std::string, TemplateReplies> by_template;
    for (const auto& [phone, s] : statuses) {
        // A date's text sorts before any time of that day.
        if (s.contactado_at.empty() || std::string_view(s.contactado_at) < since)
            continue;
        const bool replied = s.stage != Stage::Nuevo && s.stage != Stage::Contactado;
        const bool interested = s.stage == Stage::Interesado || s.stage == Stage::Cliente;
        ++f.contactados;
        f.respondieron += replied ? 1 : 0;
        f.interesados += interested ? 1 : 0;
        f.clientes += s.stage == Stage::Cliente ? 1 : 0;
        // Leads with no template are grouped together under one label.
        const std::string name = s.plantilla.empty() ? std::string("(sin plantilla)") : s.plantilla;
        TemplateReplies& t = by_template[name];
        t.plantilla = name;
        ++t.contactados;
        t.respondieron += replied ? 1 : 0;
    }
    for (auto& [name, t] : by_template) f.por_plantilla.push_back(std::move(t));
    // by_template is a std::map, so ties in contactados stay in alphabetical order of template
    // name.
    std::stable_sort(f.por_plantilla.begin(), f.por_plantilla.end(),
                     [](const TemplateReplies& a, const TemplateReplies& b) { return a.contactados > b.contactados; });
    return f;
}

}  // namespace korvante
