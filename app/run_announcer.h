#pragma once

#include <QLabel>

class QAccessibleInterface;

namespace korvante {

// Says a short text to screen readers the way web pages do with an alert: an invisible
// (zero-size) label with the alert role is shown with the text, which screen readers speak
// when an alert appears. Used when a search, a batch or a single send ends, so that a blind
// user hears the result without hunting for the status line.
class RunAnnouncer : public QLabel {
    Q_OBJECT

public:
    explicit RunAnnouncer(QWidget* parent);

    void announce(const QString& text);

    // Gives RunAnnouncer the alert role for assistive tools.
    static QAccessibleInterface* accessible_factory(const QString& class_name, QObject* object);
};

}  // namespace korvante
