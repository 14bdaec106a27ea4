#pragma once
// The core's messages are UTF-8, except the file names in them: those are
// the octets given, which need not be UTF-8. In a QString each octet that is
// no part of a UTF-8 sequence is kept as U+DC80 to U+DCFF (a lone surrogate,
// which a message box shows as a replacement character) and is written
// back as that octet, so that standard error names the file exactly.
#include <QByteArray>
#include <QString>
#include <string_view>

QString FromNativeText(std::string_view Text);
QByteArray ToNativeText(const QString& Text);
