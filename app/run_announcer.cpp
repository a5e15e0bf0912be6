/*
 * Makes each RunAnnouncer, a hidden zero-size label, speak to screen readers; a factory installed
 * on first construction gives it the alert or notification role. announce shows the label again
 * with new text, announce_after_pause keeps only the latest text on a restarted single-shot timer,
 * and announce_at_most_every drops texts that come inside the gap.
 */
#include "app/run_announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QTimer>

namespace korvante {

namespace {

class AnnouncerAccessible : public QAccessibleWidget {
public:
    explicit AnnouncerAccessible(RunAnnouncer* announcer)
        : QAccessibleWidget(announcer, announcer->urgency() == RunAnnouncer::Urgency::Alert
                                           ? QAccessible::AlertMessage
                                           : QAccessible::Notification) {}
    QString text(QAccessible::Text t) const override {
        // The name that is read out is the label's current text, so each announce changes what is
        // spoken.
        if (t == QAccessible::Name) return static_cast<QLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

}  // namespace

RunAnnouncer::RunAnnouncer(QWidget* parent, Urgency urgency) : QLabel(parent), urgency_(urgency) {
    // A function-local static is initialized once, so the factory is installed a single time
    // however many announcers exist.
    static const bool installed = [] {
        QAccessible::installFactory(&RunAnnouncer::accessible_factory);
        return true;
    }();
    static_cast<void>(installed);
    setObjectName(urgency == Urgency::Alert ? "run_announcer" : "status_announcer");
    setFixedSize(0, 0);
    hide();
    pause_timer_ = new QTimer(this);
    pause_timer_->setSingleShot(true);
    connect(pause_timer_, &QTimer::timeout, this, [this] { announce(waiting_); });
}

void RunAnnouncer::announce(const QString& text) {
    // Hidden first, so that every announcement is an alert that appears, even a repeated one.
    hide();
    setText(text);
    show();
    emit announced(text);
}

void RunAnnouncer::announce_after_pause(const QString& text, std::chrono::milliseconds pause) {
    waiting_ = text;
    if (text.isEmpty()) {
        pause_timer_->stop();
        return;
    }
    // Starting a running timer restarts it: with a 500 ms pause and texts at 0, 200 and 400 ms,
    // only the third is said, at 900 ms.
    pause_timer_->start(pause);
}

void RunAnnouncer::announce_at_most_every(const QString& text, std::chrono::milliseconds gap) {
    // A dropped text does not restart the clock, so the gap counts from the last text said.
    if (last_said_.isValid() && std::chrono::milliseconds(last_said_.elapsed()) < gap) return;
    last_said_.start();
    announce(text);
}

QAccessibleInterface* RunAnnouncer::accessible_factory(const QString& /*class_name*/, QObject* object) {
    if (auto* announcer = qobject_cast<RunAnnouncer*>(object)) return new AnnouncerAccessible(announcer);
    return nullptr;
}

}  // namespace korvante
