#pragma once

#include <QFrame>
#include <QString>

#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace korvante {

inline constexpr int DEFAULT_SEARCH_LIMIT = 30;

// The "Max:" field: an optional sign followed by decimal digits, blanks around allowed;
// anything else (empty, "12.5", "abc") gives DEFAULT_SEARCH_LIMIT. No bounds are applied.
int parse_limit(const QString& text);

// The cities field: split at commas, each piece trimmed, empty pieces dropped; order and
// repeats stay.
std::vector<std::string> split_cities(const QString& text);

// The search tab's form: what to search for and where, how batches are paced, and the run
// buttons. It only reads its entries and reports clicks; the window decides what runs.
class SearchForm : public QFrame {
    Q_OBJECT

public:
    explicit SearchForm(QWidget* parent = nullptr);

    QLineEdit* entry_rubro() const { return entry_rubro_; }
    QLineEdit* entry_city() const { return entry_city_; }
    QLineEdit* entry_limit() const { return entry_limit_; }
    QLineEdit* entry_delay() const { return entry_delay_; }
    QLineEdit* entry_batch_limit() const { return entry_batch_limit_; }
    QCheckBox* chk_auto_send() const { return chk_auto_send_; }
    QCheckBox* chk_zonas() const { return chk_zonas_; }
    QPushButton* btn_buscar() const { return btn_buscar_; }
    QPushButton* btn_detener() const { return btn_detener_; }

    QString rubro() const;
    QString cities_text() const;
    int limit() const;
    // The batch's delay (seconds) and chat limit.
    std::pair<double, int> batch_params() const;
    bool auto_send() const;
    // "Ciudad completa (por zonas)": each city searched whole, zone by zone.
    bool by_zones() const;

signals:
    void search_requested();
    void stop_requested();

private:
    QLineEdit* entry_rubro_ = nullptr;
    QLineEdit* entry_city_ = nullptr;
    QLineEdit* entry_limit_ = nullptr;
    QLineEdit* entry_delay_ = nullptr;
    QLineEdit* entry_batch_limit_ = nullptr;
    QCheckBox* chk_auto_send_ = nullptr;
    QCheckBox* chk_zonas_ = nullptr;
    QPushButton* btn_buscar_ = nullptr;
    QPushButton* btn_detener_ = nullptr;
};

}  // namespace korvante
