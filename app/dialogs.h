#pragma once

#include <QString>

#include <optional>

#include "app/user_settings.h"
#include "search/lead_import.h"

class QWidget;

namespace korvante {

// Every modal dialog the app shows goes through this, so that tests can script the
// answers. The real implementation uses Qt's standard dialogs.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void info(const QString& title, const QString& text) = 0;
    virtual void warning(const QString& title, const QString& text) = 0;
    virtual void error(const QString& title, const QString& text) = 0;
    virtual bool ask_yes_no(const QString& title, const QString& text) = 0;
    // nullopt when cancelled.
    virtual std::optional<QString> prompt_text(const QString& title, const QString& label) = 0;
    // Empty when cancelled. `filter` uses Qt's syntax: "Imágenes (*.png *.jpg);;PDF (*.pdf)".
    virtual QString open_file(const QString& title, const QString& filter) = 0;
    virtual QString save_file(const QString& title, const QString& filter, const QString& suggested_name) = 0;
    // "⚙️ Ajustes" showing `current` and what is known of the key, whose buttons act on the
    // keyring through `actions`: what the user saved, nullopt when cancelled.
    virtual std::optional<SettingsEdit> edit_settings(const UserSettings& current, const ApiKeyState& key,
                                                      const ApiKeyActions& actions) = 0;
    // "📥 Importar leads": what each column of the file holds, shown with its first rows and
    // pre-filled with `initial`; nullopt when cancelled.
    virtual std::optional<ColumnMapping> map_columns(const ImportPreview& preview, const ColumnMapping& initial) = 0;
};

class QtDialogs : public Dialogs {
public:
    explicit QtDialogs(QWidget* parent) : parent_(parent) {}
    void info(const QString& title, const QString& text) override;
    void warning(const QString& title, const QString& text) override;
    void error(const QString& title, const QString& text) override;
    bool ask_yes_no(const QString& title, const QString& text) override;
    std::optional<QString> prompt_text(const QString& title, const QString& label) override;
    QString open_file(const QString& title, const QString& filter) override;
    QString save_file(const QString& title, const QString& filter, const QString& suggested_name) override;
    std::optional<SettingsEdit> edit_settings(const UserSettings& current, const ApiKeyState& key,
                                              const ApiKeyActions& actions) override;
    std::optional<ColumnMapping> map_columns(const ImportPreview& preview, const ColumnMapping& initial) override;

private:
    QWidget* parent_;
};

}  // namespace korvante
