#pragma once

class QAccessibleInterface;
class QObject;
class QString;

namespace korvante {

// What assistive tools see of the lead list: a list named "Prospectos" whose items are the
// cards, each with its text and states in words and its actions: "Abrir Chat", one per stage
// ("Etapa: Interesado") and "Notas y seguimiento". Qt's own view
// interface offers each card only a "Toggle" action that selects it, which does nothing here.
// Installed once, as a factory for LeadListView.
QAccessibleInterface* lead_list_accessible_factory(const QString& class_name, QObject* object);

}  // namespace korvante
