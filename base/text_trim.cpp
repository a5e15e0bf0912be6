/*
 * Round-trips through QString so that Qt's Unicode white-space rule decides what is trimmed.
 */
#include "base/text_trim.h"

#include <QString>

namespace korvante {

std::string trim_text(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toStdString();
}

}  // namespace korvante
