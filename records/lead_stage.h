#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvante {

// Where the salesperson's work with a lead stands after the search found it. The order is the
// one of the card's keys 1–7 and of the stored codes: never reorder, only append.
enum class Stage { Nuevo, Contactado, Respondio, Interesado, Cliente, NoInteresado, NoContactar };

inline constexpr std::array<Stage, 7> ALL_STAGES = {Stage::Nuevo,      Stage::Contactado, Stage::Respondio,
                                                    Stage::Interesado, Stage::Cliente,    Stage::NoInteresado,
                                                    Stage::NoContactar};

// The stage in words, as the card, the menu, the filter and the export show it.
const char* stage_name(Stage stage);
int stage_code(Stage stage);
// nullopt for a code this program does not know (a newer version's).
std::optional<Stage> stage_from_code(int code);

// What the salesperson keeps about one lead beyond what a search finds, by its phone. It
// outlives the lead in the list: "Limpiar Lista" and "Vaciar Filtro Histórico" leave it, so a
// business found again comes back with its stage.
struct LeadStatus {
    Stage stage = Stage::Nuevo;
    std::string stage_at;  // local time (YYYY-MM-DDTHH:MM:SS) of the last stage change
    std::string notas;
    std::string seguimiento;    // the follow-up date, YYYY-MM-DD; "" for none
    std::string notas_at;       // local time of the last change to the notes or follow-up
    std::string plantilla;      // the message template of the last chat
    std::string contactado_at;  // local time of the first chat
    std::string changed_by;     // team mode: the desktop of the last change

    bool operator==(const LeadStatus&) const = default;
};

using StatusMap = std::unordered_map<std::string, LeadStatus>;

// The follow-up of `status` against `today` (YYYY-MM-DD): none, due today, or past due.
enum class FollowUp { None, Today, Overdue, Later };
FollowUp follow_up_of(const LeadStatus& status, std::string_view today);

// Replies to the chats of one message template.
struct TemplateReplies {
    std::string plantilla;
    int contactados = 0;
    int respondieron = 0;
};

// The funnel of the leads first contacted on or after a date: how many replied (any stage
// past "Contactado": a "No interesado" or a "No contactar" is an answer too), how many were
// interested (or became customers) and how many are customers; and the replies per template,
// most used first.
struct FunnelFigures {
    int contactados = 0;
    int respondieron = 0;
    int interesados = 0;
    int clientes = 0;
    std::vector<TemplateReplies> por_plantilla;

    bool operator==(const FunnelFigures&) const = default;
};

// `since` is a date (YYYY-MM-DD); a lead counts when its first chat was on that day or later.
FunnelFigures funnel_since(const StatusMap& statuses, std::string_view since);

}  // namespace korvante
