#pragma once

// Scripted dialogs: records every dialog shown and answers from queues.

#include <QString>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "app/dialogs.h"
#include "app/import_dialog.h"
#include "app/settings_dialog.h"

namespace korvante::testing {

class FakeDialogs : public Dialogs {
public:
    struct Shown {
        QString kind;  // "info", "warning", "error", "question", "prompt", "open", "save"
        QString title;
        QString text;
    };

    void info(const QString& title, const QString& text) override { record({"info", title, text}); }
    void warning(const QString& title, const QString& text) override { record({"warning", title, text}); }
    void error(const QString& title, const QString& text) override { record({"error", title, text}); }
    bool ask_yes_no(const QString& title, const QString& text) override {
        record({"question", title, text});
        return pop(yes_no_answers, false);
    }
    std::optional<QString> prompt_text(const QString& title, const QString& label) override {
        shown.push_back({"prompt", title, label});
        return pop(prompt_answers, std::optional<QString>());
    }
    QString open_file(const QString& title, const QString& filter) override {
        shown.push_back({"open", title, filter});
        return pop(file_answers, QString());
    }
    QString save_file(const QString& title, const QString& filter, const QString&) override {
        shown.push_back({"save", title, filter});
        return pop(file_answers, QString());
    }
    // Answers with the next scripted settings (and key), or cancels; what it was shown goes
    // to `settings_shown` and `keys_shown`. With `drive_settings` set, the real dialog is shown
    // instead and driven by it: what it saved, if it was accepted.
    std::optional<SettingsEdit> edit_settings(const UserSettings& current, const ApiKeyState& key,
                                              const ApiKeyActions& actions) override {
        shown.push_back({"settings", "⚙️ Ajustes", QString()});
        settings_shown.push_back(current);
        keys_shown.push_back(key);
        if (drive_settings) {
            SettingsDialog dialog(current, key, actions);
            dialog.show();
            drive_settings(dialog);
            if (dialog.result() != QDialog::Accepted) return std::nullopt;
            return dialog.edit();
        }
        std::optional<UserSettings> answer = pop(settings_answers, std::optional<UserSettings>());
        if (!answer) return std::nullopt;
        return SettingsEdit{*answer, pop(key_answers, std::optional<QString>())};
    }

    // Answers with the next scripted mapping, or accepts what it was shown; that goes to
    // `mappings_shown`. With `drive_mapping` set, the real dialog is shown and driven by it.
    std::optional<ColumnMapping> map_columns(const ImportPreview& preview, const ColumnMapping& initial) override {
        record({"mapping", "📥 Importar leads", QString()});
        mappings_shown.push_back(initial);
        if (drive_mapping) {
            ColumnMappingDialog dialog(preview, initial);
            dialog.show();
            drive_mapping(dialog);
            if (dialog.result() != QDialog::Accepted) return std::nullopt;
            return dialog.mapping();
        }
        return pop(mapping_answers, std::optional<ColumnMapping>(initial));
    }

    std::vector<Shown> shown;
    // Runs as each dialog is shown (to look at the window at that moment).
    std::function<void(const Shown&)> on_show;
    std::deque<bool> yes_no_answers;
    std::deque<std::optional<QString>> prompt_answers;
    std::deque<QString> file_answers;
    std::deque<std::optional<UserSettings>> settings_answers;
    std::vector<UserSettings> settings_shown;
    // The keys typed in the scripted settings, in order; nullopt leaves the key.
    std::deque<std::optional<QString>> key_answers;
    std::vector<ApiKeyState> keys_shown;
    std::function<void(SettingsDialog&)> drive_settings;
    std::deque<std::optional<ColumnMapping>> mapping_answers;
    std::vector<ColumnMapping> mappings_shown;
    std::function<void(ColumnMappingDialog&)> drive_mapping;

private:
    void record(Shown dialog) {
        shown.push_back(dialog);
        if (on_show) on_show(dialog);
    }

    template <typename T>
    static T pop(std::deque<T>& queue, T fallback) {
        if (queue.empty()) return fallback;
        T value = queue.front();
        queue.pop_front();
        return value;
    }
};

}  // namespace korvante::testing
