/*
 * Parses the search fields and builds the search tab's form in three rows of labelled entries,
 * checkboxes and buttons. The getters read the entries on each call, trimming the text or parsing
 * it with parse_limit and the batch parsers. The buttons are only re-emitted as search_requested
 * and stop_requested, and Enter in any entry clicks "🔍 Buscar".
 */
#include "app/search_form.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <climits>

#include "app/form_widgets.h"
#include "outreach/batch_params.h"
#include "records/tunables.h"

namespace korvante {

int parse_limit(const QString& text) {
    const std::string s = text.trimmed().toStdString();
    // Index of the first digit: 1 past a leading sign, else 0.
    const std::size_t digits = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    // Empty text or a lone sign has no digits and gives the default.
    if (digits == s.size()) return DEFAULT_SEARCH_LIMIT;
    for (std::size_t j = digits; j < s.size(); ++j) {
        // Any non-digit, such as the dot in "12.5", gives the default, so from_chars only ever
        // sees digits.
        if (s[j] < '0' || s[j] > '9') return DEFAULT_SEARCH_LIMIT;
    }
    long long value = 0;
    const auto parsed = std::from_chars(s.data() + digits, s.data() + s.size(), value);
    // Too many digits for long long read as LLONG_MAX, which the clamp below turns into INT_MAX.
    if (parsed.ec == std::errc::result_out_of_range) value = LLONG_MAX;
    // s is not empty here, because empty text and a lone sign have already returned.
    if (s[0] == '-') value = -value;
    // The range is symmetric: "-3000000000" gives -2147483647, not INT_MIN, and " +45 " gives 45.
    return static_cast<int>(std::clamp<long long>(value, -INT_MAX, INT_MAX));
}

// " Rosario, ,Córdoba," gives Rosario and Córdoba; a blank field gives an empty vector.
std::vector<std::string> split_cities(const QString& text) {
    std::vector<std::string> cities;
    for (const QString& piece : text.split(',')) {
        const QString city = piece.trimmed();
        if (!city.isEmpty()) cities.push_back(city.toStdString());
    }
    return cities;
}

SearchForm::SearchForm(QWidget* parent) : QFrame(parent) {
    setObjectName("config_frame");
    // Two rows, each laid out on its own: a wide label in one row never pushes the cells of
    // the other, so the first row (up to "🔍 Buscar") fits the minimum window width.
    auto* form = new QVBoxLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(0);
    auto* first = new QHBoxLayout;
    auto* second = new QHBoxLayout;
    auto* third = new QHBoxLayout;
    // Each row has no margins or spacing of its own; the gaps come only from the values each cell
    // passes to padded.
    for (QHBoxLayout* row : {first, second, third}) {
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        form->addLayout(row);
    }
    auto cell = [&](QHBoxLayout* row, QWidget* w, int left, int top, int right, int bottom) {
        row->addWidget(padded(w, left, top, right, bottom, this), 0, Qt::AlignLeft | Qt::AlignVCenter);
    };
    auto* lbl_rubro = bold_label("Rubro:", this);
    entry_rubro_ = labelled_entry(lbl_rubro, "entry_rubro", "Inmobiliaria", 180, this);
    auto* lbl_city = bold_label("Ciudades (separar por coma):", this);
    entry_city_ = labelled_entry(lbl_city, "entry_city", "Rosario, Córdoba, Mendoza", 220, this);
    auto* lbl_limit = bold_label("Max:", this);
    entry_limit_ = labelled_entry(lbl_limit, "entry_limit", "30", 60, this);
    btn_buscar_ = new QPushButton("🔍 Buscar", this);
    btn_buscar_->setObjectName("btn_buscar");
    btn_buscar_->setFixedHeight(24);
    cell(first, lbl_rubro, 0, 5, 8, 5);
    cell(first, entry_rubro_, 0, 5, 16, 5);
    cell(first, lbl_city, 0, 5, 8, 5);
    cell(first, entry_city_, 0, 5, 16, 5);
    cell(first, lbl_limit, 0, 5, 8, 5);
    cell(first, entry_limit_, 0, 5, 16, 5);
    cell(first, btn_buscar_, 0, 2, 0, 2);
    // The stretch takes the leftover width, so the cells stay packed to the left.
    first->addStretch(1);

    auto* lbl_delay = bold_label("⏳ Delay (segundos):", this);
    // The default delay is shown with one decimal.
    entry_delay_ = labelled_entry(lbl_delay, "entry_delay", QString::number(CHAT_DELAY_SECONDS_DEFAULT, 'f', 1), 100, this);
    auto* lbl_batch = bold_label("📦 Límite x tanda:", this);
    entry_batch_limit_ = labelled_entry(lbl_batch, "entry_batch_limit", QString::number(BATCH_CHAT_LIMIT_DEFAULT), 80, this);
    // Ends the search, the batch or the chat being sent at its next pause or transfer.
    btn_detener_ = new QPushButton("⏹ Detener", this);
    btn_detener_->setObjectName("btn_detener");
    btn_detener_->setFixedHeight(24);
    // Starts off; no code in this form turns it on.
    btn_detener_->setEnabled(false);
    chk_auto_send_ = new QCheckBox("Auto Mensaje (WhatsApp)", this);
    chk_auto_send_->setObjectName("chk_auto_send");
    chk_auto_send_->setChecked(true);
    chk_auto_send_->setStyleSheet("font-weight: bold; color: #10b981;");
    cell(second, lbl_delay, 0, 0, 8, 5);
    cell(second, entry_delay_, 0, 0, 16, 5);
    cell(second, lbl_batch, 0, 0, 8, 5);
    cell(second, entry_batch_limit_, 0, 0, 16, 5);
    cell(second, chk_auto_send_, 0, 0, 16, 5);
    cell(second, btn_detener_, 0, 0, 0, 5);
    second->addStretch(1);

    // A row of its own: the first two already fill the minimum width. Off, a city gives its
    // first results as it always did.
    chk_zonas_ = new QCheckBox("Ciudad completa (por zonas)", this);
    chk_zonas_->setObjectName("chk_zonas");
    chk_zonas_->setToolTip("Busca la ciudad zona por zona, hasta 2000 resultados por ciudad en «Max:». Cada zona "
                           "cuesta consultas a Places; el tope está en ⚙️ Ajustes.");
    cell(third, chk_zonas_, 0, 0, 0, 5);
    third->addStretch(1);

    // Signal to signal: a click re-emits search_requested without reading anything from the form.
    connect(btn_buscar_, &QPushButton::clicked, this, &SearchForm::search_requested);
    // Enter in any entry searches as "🔍 Buscar" does; click() does nothing while the button is off.
    for (QLineEdit* entry : {entry_rubro_, entry_city_, entry_limit_, entry_delay_, entry_batch_limit_}) {
        connect(entry, &QLineEdit::returnPressed, btn_buscar_, &QPushButton::click);
    }
    connect(btn_detener_, &QPushButton::clicked, this, &SearchForm::stop_requested);
}

// Trimmed, so an entry of only blanks reads as empty.
QString SearchForm::rubro() const { return entry_rubro_->text().trimmed(); }

QString SearchForm::cities_text() const { return entry_city_->text().trimmed(); }

// Parsed again on each call, so it follows edits without any signal.
int SearchForm::limit() const { return parse_limit(entry_limit_->text()); }

// Both entries are parsed on each call, as std::string, by parse_batch_delay and
// parse_batch_limit.
std::pair<double, int> SearchForm::batch_params() const {
    return {parse_batch_delay(entry_delay_->text().toStdString()),
            parse_batch_limit(entry_batch_limit_->text().toStdString())};
}

bool SearchForm::auto_send() const { return chk_auto_send_->isChecked(); }

bool SearchForm::by_zones() const { return chk_zonas_->isChecked(); }

}  // namespace korvante
