#pragma once

// Qt
#include <QString>

// std
#include <string>
#include <string_view>

namespace memsift {

// Every conversion between the core's UTF-8 strings and Qt's strings goes through these two.
inline QString ToQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string FromQString(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

}  // namespace memsift
