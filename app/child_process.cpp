/*
 * Starts other programs with this process's environment minus CHILD_HIDDEN_VARIABLES.
 * child_environment copies the system environment and removes each listed name, and start_detached
 * launches a program with that copy without waiting for it.
 */
#include "app/child_process.h"

#include <QProcess>

namespace korvante {

QProcessEnvironment child_environment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : CHILD_HIDDEN_VARIABLES) environment.remove(QString::fromLatin1(name));
    return environment;
}

bool start_detached(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(child_environment());
    return process.startDetached();
}

}  // namespace korvante
