#pragma once

#include <QElapsedTimer>
#include <QLabel>

#include <chrono>

class QAccessibleInterface;
class QTimer;

namespace korvante {

// Says a short text to screen readers the way web pages do with an alert: an invisible
// (zero-size) label with the alert role is shown with the text, which screen readers speak
// when an alert appears. Used when a search, a batch or a single send ends, so that a blind
// user hears the result without hunting for the status line.
//
// A polite one has the notification role instead: for changes the user may want to hear
// but that must not cut in like an alert (the filter's count, a batch's progress). Such
// changes come in bursts, so it can say only the last of a burst, or at most one per gap.
class RunAnnouncer : public QLabel {
    Q_OBJECT

public:
    enum class Urgency { Alert, Polite };

    explicit RunAnnouncer(QWidget* parent, Urgency urgency = Urgency::Alert);

    void announce(const QString& text);
    // Says `text` once no other text came for `pause` (of a burst of keystrokes, only the
    // count after the last). An empty text drops the one waiting.
    void announce_after_pause(const QString& text, std::chrono::milliseconds pause);
    // Says `text` unless the last one said this way is younger than `gap`; it is dropped then.
    void announce_at_most_every(const QString& text, std::chrono::milliseconds gap);
    // The next announce_at_most_every is said whatever the gap (a new run begins).
    void reset_gap() { last_said_.invalidate(); }

    Urgency urgency() const { return urgency_; }

    // Gives RunAnnouncer the alert or notification role for assistive tools.
    static QAccessibleInterface* accessible_factory(const QString& class_name, QObject* object);

signals:
    // Each text as it is shown to assistive tools.
    void announced(const QString& text);

private:
    Urgency urgency_;
    QTimer* pause_timer_ = nullptr;
    QString waiting_;
    QElapsedTimer last_said_;
};

}  // namespace korvante
