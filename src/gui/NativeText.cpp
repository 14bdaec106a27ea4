/*
 * Converts between octets and QString in runs: valid text is converted a whole run at a time, and
 * only the octets that are not UTF-8 are handled singly between the runs.
 */
#include "NativeText.h"

#include "util/Utf8.h"

QString FromNativeText(std::string_view Text) {
  QString Out;
  Out.reserve(static_cast<qsizetype>(Text.size()));
  size_t Run = 0;  // start of the UTF-8 run not yet decoded
  for (size_t i = 0; i < Text.size();) {
    char32_t CodePoint = 0;
    const size_t Length = velmar::Utf8Sequence(Text, i, CodePoint);
    if (Length > 0) {
      i += Length;
      continue;
    }
    Out += QString::fromUtf8(Text.data() + Run, static_cast<qsizetype>(i - Run));
    // Octet FC, for example, becomes U+DCFC.
    Out += QChar(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(Text[i])));
    Run = ++i;
  }
  Out += QString::fromUtf8(Text.data() + Run, static_cast<qsizetype>(Text.size() - Run));
  return Out;
}

QByteArray ToNativeText(const QString& Text) {
  QByteArray Out;
  qsizetype Run = 0;
  for (qsizetype i = 0; i < Text.size(); ++i) {
    const char16_t C = Text[i].unicode();
    // After a high surrogate the same value is half of a real character, as in U+1F4FC (D83D
    // DCFC), and must stay in the run.
    const bool Kept = C >= 0xDC80 && C <= 0xDCFF && (i == 0 || !Text[i - 1].isHighSurrogate());
    if (!Kept) continue;
    Out += Text.mid(Run, i - Run).toUtf8();
    Out += static_cast<char>(C - 0xDC00);
    Run = i + 1;
  }
  Out += Text.mid(Run).toUtf8();
  return Out;
}
