#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace korvante {

// What this program knows that no other program may learn: the Places key, and the team
// database's address (it may carry a password) and password.
inline constexpr const char* CHILD_HIDDEN_VARIABLES[] = {"GOOGLE_API_KEY", "KORVANTE_DATABASE_URL", "PGPASSWORD"};

// This process's environment without CHILD_HIDDEN_VARIABLES: what every program started
// from here gets. A browser started for a link would otherwise hand the key to every helper
// and extension it runs.
QProcessEnvironment child_environment();

// Starts `program` with `arguments` and child_environment() and does not wait for it. False
// when it could not be started.
bool start_detached(const QString& program, const QStringList& arguments);

}  // namespace korvante
