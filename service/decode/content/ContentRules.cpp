/*
 * Rewrites a decoded code's text, bytes, identifier and human-readable GS1 form by format.
 * ApplyContentRules fills in a default symbology identifier first, so its GS1 test can see it.
 * EAN/UPC, Code 39 and GS1 content then each take their own branch, and each branch that changes
 * the text also rewrites the bytes as Latin-1. The helpers convert between the parenthesised
 * "(AI)value" form and the element string, where GS follows each variable-length value.
 * FixedValueLength and AiLength drive both directions of that conversion.
 */
#include "ContentRules.h"

#include "CodeGeometry.h"

#include <QStringList>

#include <algorithm>
#include <array>

namespace service::decode {
namespace {

// GS (0x1D) separates a variable-length value from the next AI, and a leading one stands for FNC1
// in first position.
constexpr QChar kGroupSeparator(0x1d);

bool IsDigits(QStringView s) {
  return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return c.isDigit(); });
}

// The length of an AI by its first two digits; 0 where unassigned.
int AiLength(QStringView elements) {
  // The AI's length comes from its two-digit prefix alone: "01…" gives 2, "71…" gives 3 and "31…"
  // gives 4. Fewer than two characters or a non-digit gives 0.
  if (elements.size() < 2 || !IsDigits(elements.left(2))) return 0;
  const int p = elements.left(2).toInt();
  if (p <= 3 || (p >= 10 && p <= 13) || p == 15 || p == 16 || p == 17 || (p >= 20 && p <= 22) ||
      p == 30 || p == 37 || p >= 90)
    return 2;
  if (p == 23 || p == 24 || p == 25 || p == 40 || p == 41 || p == 42 || p == 71) return 3;
  if ((p >= 31 && p <= 36) || p == 39 || p == 43 || p == 70 || p == 72 || (p >= 80 && p <= 82))
    return 4;
  return 0;
}

// The value length of AIs whose values have a set length (by their first two digits), which
// a reader knows without a separator; 0 for variable-length values.
int FixedValueLength(QStringView ai) {
  // The table is searched linearly by prefix. For example, AI "17" gives 6, so in "17250101…" the
  // value ends after six digits with no GS.
  static constexpr std::array<std::pair<int, int>, 22> kFixed{
      {{0, 18}, {1, 14}, {2, 14}, {3, 14}, {4, 16}, {11, 6}, {12, 6}, {13, 6},
       {14, 6}, {15, 6}, {16, 6}, {17, 6}, {18, 6}, {19, 6}, {20, 2}, {31, 6},
       {32, 6}, {33, 6}, {34, 6}, {35, 6}, {36, 6}, {41, 13}}};
  const int p = ai.left(2).toInt();
  for (const auto& [prefix, length] : kFixed)
    if (prefix == p) return length;
  return 0;
}

QString DefaultIdentifier(const Code& code, bool gs1) {
  static const QList<std::pair<QString, QString>> kIdentifiers{
      {QStringLiteral("QR Code"), QStringLiteral("]Q1")},
      {QStringLiteral("EAN-13"), QStringLiteral("]E0")},
      {QStringLiteral("UPC-A"), QStringLiteral("]E0")},
      {QStringLiteral("UPC-E"), QStringLiteral("]E0")},
      {QStringLiteral("EAN-8"), QStringLiteral("]E4")},
      {QStringLiteral("Code 128"), QStringLiteral("]C0")},
      {QStringLiteral("Code 39"), QStringLiteral("]A0")},
      {QStringLiteral("Code 93"), QStringLiteral("]G0")},
      {QStringLiteral("ITF"), QStringLiteral("]I0")},
      {QStringLiteral("Codabar"), QStringLiteral("]F0")},
      {QStringLiteral("DataBar"), QStringLiteral("]e0")},
      {QStringLiteral("DataBar Expanded"), QStringLiteral("]e0")}};
  // The GS1 variants of Code 128 and QR get their own identifiers before the table is consulted. A
  // format not in the table gets an empty string.
  if (gs1 && code.format == QStringLiteral("Code 128")) return QStringLiteral("]C1");
  if (gs1 && code.format == QStringLiteral("QR Code")) return QStringLiteral("]Q3");
  for (const auto& [format, identifier] : kIdentifiers)
    if (format == code.format) return identifier;
  return {};
}

bool IsGs1Identifier(const QString& id) {
  static const QStringList kGs1{QStringLiteral("]C1"), QStringLiteral("]e0"), QStringLiteral("]d2"),
                                QStringLiteral("]Q3"), QStringLiteral("]J1")};
  return kGs1.contains(id);
}

// The element string of GS1 content however the engine wrote it: in parentheses, as the
// bare GTIN of a DataBar symbol, or already as elements.
QString Gs1Elements(const Code& code) {
  // The parenthesised form is used only if it parses completely; otherwise the text falls through
  // unchanged.
  if (code.text.startsWith(QLatin1Char('('))) {
    if (std::optional<QString> elements = ElementStringFromHri(code.text)) return *elements;
  }
  // Fourteen digits from a DataBar are taken as a bare GTIN and prefixed with AI 01.
  if (code.format == QStringLiteral("DataBar") && code.text.size() == 14 && IsDigits(code.text))
    return QStringLiteral("01") + code.text;
  QString elements = code.text;
  if (elements.startsWith(kGroupSeparator)) elements.remove(0, 1);  // FNC1 in first position
  return elements;
}

// Italian pharmacode (Code 32): six Code 39 characters that are a number in base 32, written
// "A" and nine digits whose last checks the first eight.
std::optional<QString> Code32(QStringView plain) {
  static constexpr QStringView kDigits = u"0123456789BCDFGHJKLMNPQRSTUVWXYZ";
  if (plain.size() != 6) return std::nullopt;
  qint64 value = 0;
  // Each character's index in kDigits is one base-32 digit. For example, "000001" gives value 1,
  // which is written as "000000001".
  for (QChar c : plain) {
    const qsizetype digit = kDigits.indexOf(c);
    if (digit < 0) return std::nullopt;
    value = value * 32 + digit;
  }
  // A value of ten or more digits can't be written as nine, so it is rejected.
  if (value >= 1'000'000'000) return std::nullopt;
  const QString digits = QStringLiteral("%1").arg(value, 9, 10, QLatin1Char('0'));
  int sum = 0;
  // Odd positions are doubled and their digit sums added: 7 becomes 14, which adds 1+4=5. For
  // "000000001" the sum is 0 but the check digit is 1, so the text is rejected.
  for (int i = 0; i < 8; ++i) {
    const int d = digits[i].digitValue() * (i % 2 ? 2 : 1);
    sum += d / 10 + d % 10;
  }
  if (sum % 10 != digits[8].digitValue()) return std::nullopt;
  return QLatin1Char('A') + digits;
}

}  // namespace

std::optional<QString> ElementStringFromHri(QStringView hri) {
  QString out;
  qsizetype i = 0;
  bool lastVariable = false;
  // The text is walked as "(AI)value" pairs, so anything not opening with "(" fails. For example,
  // "(17)250101(10)AB" gives "1725010110AB" with no GS, because 17 has a fixed length.
  while (i < hri.size()) {
    if (hri[i] != QLatin1Char('(')) return std::nullopt;
    const qsizetype close = hri.indexOf(QLatin1Char(')'), i);
    if (close < 0) return std::nullopt;
    const QStringView ai = hri.mid(i + 1, close - i - 1);
    if (!IsDigits(ai) || ai.size() < 2 || ai.size() > 4) return std::nullopt;
    qsizetype next = close + 1;
    // A value runs to the next "(" that opens an AI: digits then ")".
    while (next < hri.size()) {
      if (hri[next] == QLatin1Char('(')) {
        const qsizetype c = hri.indexOf(QLatin1Char(')'), next);
        // Only a "(" followed by 2–4 digits and ")" starts a new AI; any other parenthesis stays
        // in the value. A missing ")" makes c -1, which fails the test.
        if (c > next + 2 && c <= next + 5 && IsDigits(hri.mid(next + 1, c - next - 1))) break;
      }
      ++next;
    }
    // GS is written only before an element that follows a variable-length value, so none trails
    // the last value.
    if (lastVariable) out += kGroupSeparator;
    out += ai;
    out += hri.mid(close + 1, next - close - 1);
    lastVariable = FixedValueLength(ai) == 0;
    i = next;
  }
  // Empty input yields nullopt, not an empty string.
  if (out.isEmpty()) return std::nullopt;
  return out;
}

std::optional<QString> HriFromElementString(QStringView elements) {
  QString out;
  qsizetype i = 0;
  while (i < elements.size()) {
    // For example, "0109521234543213" followed by "10ABC": AI 01 takes the fixed 14 digits, then
    // AI 10 runs to the end, giving "(01)09521234543213(10)ABC".
    const int aiLength = AiLength(elements.mid(i));
    if (aiLength == 0 || i + aiLength > elements.size()) return std::nullopt;
    const QStringView ai = elements.mid(i, aiLength);
    if (!IsDigits(ai)) return std::nullopt;
    i += aiLength;
    qsizetype end;
    if (const int fixed = FixedValueLength(ai)) {
      end = i + fixed;
      if (end > elements.size()) return std::nullopt;
    } else {
      end = elements.indexOf(kGroupSeparator, i);
      if (end < 0) end = elements.size();
    }
    // An empty value, such as GS right after an AI or the AI at the end, fails the whole
    // conversion.
    if (end == i) return std::nullopt;
    out += QLatin1Char('(');
    out += ai;
    out += QLatin1Char(')');
    out += elements.mid(i, end - i);
    i = end;
    // A GS after a fixed-length value is skipped as well.
    if (i < elements.size() && elements[i] == kGroupSeparator) ++i;
  }
  if (out.isEmpty()) return std::nullopt;
  return out;
}

std::optional<QString> FullAsciiCode39(QStringView plain) {
  QString out;
  // Each of $ % / + takes the character after it as a pair: "+A" gives 'a', "$A" gives control
  // code 1, "/A" gives '!'. Any other character passes through unchanged.
  for (qsizetype i = 0; i < plain.size(); ++i) {
    const QChar shift = plain[i];
    if (shift != QLatin1Char('$') && shift != QLatin1Char('%') && shift != QLatin1Char('/') &&
        shift != QLatin1Char('+')) {
      out += shift;
      continue;
    }
    // A shift character with nothing after it fails the whole text.
    if (i + 1 >= plain.size()) return std::nullopt;
    const char16_t c = plain[++i].unicode();
    const auto in = [c](char16_t from, char16_t to) { return c >= from && c <= to; };
    char16_t decoded;
    switch (shift.unicode()) {
      case u'$':
        if (!in(u'A', u'Z')) return std::nullopt;
        decoded = c - u'A' + 1;
        break;
      case u'%':
        if (in(u'A', u'E'))
          decoded = c - u'A' + 27;
        else if (in(u'F', u'J'))
          decoded = c - u'F' + u';';
        else if (in(u'K', u'O'))
          decoded = c - u'K' + u'[';
        else if (in(u'P', u'T'))
          decoded = c - u'P' + u'{';
        else if (c == u'U')
          decoded = 0;
        else if (c == u'V')
          decoded = u'@';
        else if (c == u'W')
          decoded = u'`';
        else if (in(u'X', u'Z'))
          decoded = 127;
        else
          return std::nullopt;
        break;
      case u'/':
        if (in(u'A', u'O'))
          decoded = c - u'A' + u'!';
        else if (c == u'Z')
          decoded = u':';
        else
          return std::nullopt;
        break;
      default:  // '+'
        if (!in(u'A', u'Z')) return std::nullopt;
        decoded = c - u'A' + u'a';
        break;
    }
    out += QChar(decoded);
  }
  return out;
}

int FirstEci(QByteArrayView protocol) {
  // After the three characters of the symbology identifier, "\\" is a backslash of the
  // content and "\" with six digits an ECI.
  for (qsizetype i = 3; i + 1 < protocol.size(); ++i) {
    if (protocol[i] != '\\') continue;
    if (protocol[i + 1] == '\\') {
      ++i;
      continue;
    }
    // A single backslash without six digits after it ends the search with -1; the scan does not go
    // on to later ones. "]Q2\000026" gives 26.
    if (i + 7 > protocol.size()) return -1;
    const QByteArrayView digits = protocol.sliced(i + 1, 6);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return -1;
    return digits.toInt();
  }
  return -1;
}

void ApplyContentRules(Code& code, bool gs1) {
  // The identifier has to be defaulted first, because IsGs1Identifier below reads it.
  if (code.symbologyIdentifier.isEmpty()) code.symbologyIdentifier = DefaultIdentifier(code, gs1);
  if (IsEanUpc(code.format)) {
    code.text.remove(QLatin1Char(' '));
    // An EAN-13 whose leading digit is 0 is reported as UPC-A, with that digit dropped:
    // "0012345678905" becomes "012345678905".
    if (code.format == QStringLiteral("EAN-13") && code.text.startsWith(QLatin1Char('0'))) {
      code.format = QStringLiteral("UPC-A");
      code.text.remove(0, 1);
    }
    code.bytes = code.text.toLatin1();
    return;
  }
  if (code.format == QStringLiteral("Code 39")) {
    // The pharmacode check comes first, so a six-character text that passes it is never read as
    // full ASCII.
    if (std::optional<QString> pharma = Code32(code.text)) {
      code.text = *pharma;
      code.bytes = code.text.toLatin1();
      return;
    }
    // The identifier becomes ]A4 only when decoding changed the text. A text with no pairs, or one
    // that fails to decode, keeps both its text and its identifier.
    if (std::optional<QString> full = FullAsciiCode39(code.text); full && *full != code.text) {
      code.text = *full;
      code.bytes = code.text.toLatin1();
      code.symbologyIdentifier = QStringLiteral("]A4");
    }
    return;
  }
  // The GS1 flag, a GS1 identifier or any format beginning "DataBar" selects this branch. hri is
  // left empty when the element string does not parse.
  if (gs1 || IsGs1Identifier(code.symbologyIdentifier) ||
      code.format.startsWith(QStringLiteral("DataBar"))) {
    code.text = Gs1Elements(code);
    code.bytes = code.text.toLatin1();
    code.hri = HriFromElementString(code.text).value_or(QString());
  }
}

}  // namespace service::decode
