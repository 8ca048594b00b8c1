#pragma once
// Our texts are UTF-8; Qt's widgets take QString.
#include <QString>

#include <string_view>

namespace tolvane::ui {

inline QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace tolvane::ui
