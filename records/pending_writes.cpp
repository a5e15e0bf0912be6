/*
 * Keeps the lead store's unsaved list changes and activity rows between runs as one JSON document,
 * in the data folder's file or, when that cannot be written, in a file named for that folder under
 * the fallback folder. to_text and from_text map PendingWrites to and from JSON with Spanish keys,
 * and contact_json and contact_from do the same for each lead. save writes the whole set to one
 * file and removes the other. load reads both files, the data folder's first, appends what they
 * hold, and sets aside any that cannot be parsed.
 */
#include "records/pending_writes.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <system_error>
#include <unordered_set>

#include "base/durable_file.h"
#include "base/file_aside.h"

namespace korvante {

namespace {

using Json = nlohmann::json;
using Kind = ContactTable::StoreOp::Kind;

QString qpath(const std::filesystem::path& p) {
    return QString::fromStdU16String(p.u16string());
}

// These names must match the ones from_text accepts; renaming one makes files already written
// unreadable.
const char* kind_name(Kind kind) {
    switch (kind) {
        case Kind::Add:
            return "agregar";
        case Kind::Clear:
            return "vaciar";
        case Kind::UndoClear:
            return "deshacer";
        case Kind::Complete:
            return "completar";
    }
    // Reached only with a value outside the four enumerators.
    return "agregar";
}

// tipo_linea is written as the enum's integer; contact_from turns it back and rejects numbers it
// does not expect.
Json contact_json(const Contact& c) {
    return Json{{"nombre", c.nombre},
                {"telefono", c.telefono},
                {"website", c.website},
                {"email", c.email},
                {"instagram", c.instagram},
                {"facebook", c.facebook},
                {"tipo_linea", static_cast<int>(c.tipo_linea)},
                {"whatsapp", c.whatsapp}};
}

Contact contact_from(const Json& j) {
    const int tipo = j.at("tipo_linea").get<int>();
    // A number outside Unknown..Fixed throws, so load sets the file aside rather than building a
    // Contact with an unknown LineType.
    if (tipo < static_cast<int>(LineType::Unknown) || tipo > static_cast<int>(LineType::Fixed))
        throw std::invalid_argument("tipo_linea");
    return Contact{j.at("nombre").get<std::string>(),    j.at("telefono").get<std::string>(),
                   j.at("website").get<std::string>(),   j.at("email").get<std::string>(),
                   j.at("instagram").get<std::string>(), j.at("facebook").get<std::string>(),
                   static_cast<LineType>(tipo),          j.at("whatsapp").get<std::string>()};
}

std::string to_text(const PendingWrites& writes) {
    Json leads = Json::array();
    for (const auto& op : writes.leads) {
        Json records = Json::array();
        for (const Contact& c : op.leads) records.push_back(contact_json(c));
        leads.push_back(Json{{"cambio", kind_name(op.kind)}, {"leads", std::move(records)}});
    }
    Json activity = Json::array();
    for (const ActivityRow& r : writes.activity) {
        activity.push_back(Json{{"ts", r.ts},
                                {"ciudad", r.ciudad},
                                {"accion", r.accion},
                                {"nombre", r.nombre},
                                {"telefono", r.telefono},
                                {"extra", r.extra}});
    }
    // dump(1) indents each level by one space.
    return Json{{"leads", std::move(leads)}, {"actividad", std::move(activity)}}.dump(1);
}

// Throws on anything that is not a file this program wrote.
PendingWrites from_text(const QByteArray& bytes) {
    // Malformed bytes make parse throw, and a missing key or a wrong type makes at() or get()
    // throw; load catches each of these.
    const Json json = Json::parse(bytes.begin(), bytes.end());
    PendingWrites writes;
    for (const Json& op : json.at("leads")) {
        const std::string kind = op.at("cambio").get<std::string>();
        ContactTable::StoreOp read;
        if (kind == "agregar")
            read.kind = Kind::Add;
        else if (kind == "vaciar")
            read.kind = Kind::Clear;
        else if (kind == "deshacer")
            read.kind = Kind::UndoClear;
        else if (kind == "completar")
            read.kind = Kind::Complete;
        else
            throw std::invalid_argument("cambio");
        for (const Json& c : op.at("leads")) read.leads.push_back(contact_from(c));
        writes.leads.push_back(std::move(read));
    }
    for (const Json& r : json.at("actividad")) {
        writes.activity.push_back(ActivityRow{r.at("ts").get<std::string>(), r.at("ciudad").get<std::string>(),
                                              r.at("accion").get<std::string>(), r.at("nombre").get<std::string>(),
                                              r.at("telefono").get<std::string>(), r.at("extra").get<std::string>()});
    }
    return writes;
}

void remove_file(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

}  // namespace

// Counts distinct phones: an Add of A and B followed by a Complete of B gives 2, not 3.
std::size_t PendingWrites::lead_count() const {
    std::unordered_set<std::string> phones;
    for (const auto& op : leads) {
        for (const Contact& c : op.leads) phones.insert(c.telefono);
    }
    return phones.size();
}

PendingWritesFile::PendingWritesFile(const std::filesystem::path& folder,
                                     const std::filesystem::path& fallback_folder) {
    std::error_code ec;
    // If the absolute path cannot be formed, the folder is used as given; an empty folder stands
    // for the current one.
    std::filesystem::path absolute = std::filesystem::absolute(folder.empty() ? "." : folder, ec);
    if (ec)
        absolute = folder;
    path_ = absolute / PENDING_WRITES_FILE;
    // The first 16 hex digits of the SHA-1 of the normalised absolute path give each data folder
    // its own fallback name, so two folders never share a fallback file.
    const QByteArray id =
        QCryptographicHash::hash(qpath(absolute.lexically_normal()).toUtf8(), QCryptographicHash::Sha1)
            .toHex()
            .left(16);
    fallback_path_ = fallback_folder / ("korvante-pendientes-" + id.toStdString() + ".json");
}

PendingWrites PendingWritesFile::load(std::string* problem) const {
    PendingWrites all;
    // Both files can hold changes when a removal after an earlier save failed; their operations
    // are then appended, the data folder's first.
    for (const std::filesystem::path* file : {&path_, &fallback_path_}) {
        QFile in(qpath(*file));
        if (!in.exists())
            continue;
        try {
            if (!in.open(QIODevice::ReadOnly))
                throw std::runtime_error("open");
            PendingWrites kept = from_text(in.readAll());
            all.leads.insert(all.leads.end(), kept.leads.begin(), kept.leads.end());
            all.activity.insert(all.activity.end(), kept.activity.begin(), kept.activity.end());
        } catch (const std::exception&) {
            // Closed first, so this handle no longer holds the file while it is set aside.
            in.close();
            std::filesystem::path aside;
            set_aside_unreadable(*file, &aside);
            // Each failure overwrites `problem`, so when both files are unreadable only the
            // fallback's name is reported.
            if (problem != nullptr) {
                *problem = "⚠️ No se pudo leer " + file->filename().string() +
                           (aside.empty() ? std::string() : ": se guardó aparte como " + aside.filename().string()) +
                           ".";
            }
        }
    }
    return all;
}

std::filesystem::path PendingWritesFile::save(const PendingWrites& writes) const {
    if (writes.empty()) {
        // Nothing left to keep: both files go, and the empty return matches the one for a failed
        // save.
        remove_file(path_);
        remove_file(fallback_path_);
        return {};
    }
    const std::string content = to_text(writes);
    // Kept for a full disk above all: QSaveFile alone would take an empty file for a saved one.
    if (replace_file_durably(path_, content)) {
        // It holds what the other file held too.
        remove_file(fallback_path_);
        return path_;
    }
    std::error_code ignored;
    // Errors are ignored here; if the folder is still missing, the write below fails and the empty
    // path is returned.
    std::filesystem::create_directories(fallback_path_.parent_path(), ignored);
    if (replace_file_durably(fallback_path_, content)) {
        // Without this removal, the next load would read the older data-folder file as well and
        // apply its operations twice.
        remove_file(path_);
        return fallback_path_;
    }
    return {};
}

}  // namespace korvante
