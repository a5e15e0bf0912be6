#include "app/run_announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace korvante {

namespace {

class AlertAccessible : public QAccessibleWidget {
public:
    explicit AlertAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::AlertMessage) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return static_cast<QLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

}  // namespace

RunAnnouncer::RunAnnouncer(QWidget* parent) : QLabel(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(&RunAnnouncer::accessible_factory);
        return true;
    }();
    static_cast<void>(installed);
    setObjectName("run_announcer");
    setFixedSize(0, 0);
    hide();
}

void RunAnnouncer::announce(const QString& text) {
    // Hidden first, so that every announcement is an alert that appears, even a repeated one.
    hide();
    setText(text);
    show();
}

QAccessibleInterface* RunAnnouncer::accessible_factory(const QString& /*class_name*/, QObject* object) {
    if (auto* announcer = qobject_cast<RunAnnouncer*>(object)) return new AlertAccessible(announcer);
    return nullptr;
}

}  // namespace korvante
