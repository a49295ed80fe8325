#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace service::decode {

// The reading of a code's bytes that gives its text.
enum class TextReading : unsigned char {
  AsRead,  // the engine's own reading
  Utf8,
  Gb18030,  // Chinese without an ECI, as Chinese generators write it
};

// Decides between the engine's reading of bytes without an ECI and the readings an engine
// does not try: UTF-8 where the bytes are valid UTF-8, else GB18030 where the bytes read as
// common Chinese far better than as the engine's Latin-1 or Shift_JIS. Where an ECI or the
// symbol's mode names the character set, the engine's reading stands.
TextReading DecideReading(QByteArrayView bytes, QStringView engineText, bool charsetNamed);

// The text of the bytes in that reading.
QString TextIn(TextReading reading, QByteArrayView bytes, const QString& engineText);

// Both of the above in one.
QString DecideText(QByteArrayView bytes, const QString& engineText, bool charsetNamed);

// An engine's reading of bytes that are no valid UTF-8 that stopped at the first bad
// sequence: the start of the bytes' UTF-8 reading, and shorter.
bool CutShort(QByteArrayView bytes, const QString& engineText);

// The reading an engine that gives only bytes would make: UTF-8 where valid, Shift_JIS
// where the bytes fit it and hold Japanese, else Latin-1.
QString GuessedText(QByteArrayView bytes);

// The bytes in the character set the ECI `eci` names (-1: none), where it is one whose
// converter a confined worker has at hand, and `named` set; else guessed as without an ECI.
QString TextInCharacterSet(const QByteArray& bytes, int eci, bool& named);

}  // namespace service::decode
