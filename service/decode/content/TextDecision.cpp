#include "TextDecision.h"

#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <optional>

namespace service::decode {
namespace {

// The thousand most used hanzi of modern Chinese, most used first: written Chinese draws
// about nine in ten of its characters from them, a false reading of other bytes about
// one in twenty.
constexpr char16_t kCommonHanzi[] =
#include "CommonHanzi.inc"
    ;

bool IsCommonHanzi(char16_t c) {
  static const QSet<char16_t> common(std::begin(kCommonHanzi), std::end(kCommonHanzi) - 1);
  return common.contains(c);
}

bool IsAscii(QByteArrayView bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
}

std::optional<QString> DecodedCleanly(QStringDecoder decoder, QByteArrayView bytes) {
  if (!decoder.isValid()) return std::nullopt;
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  // Codes unassigned in the character set come out as private use characters, which no
  // text of a code holds.
  const bool privateUse = std::any_of(
      text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_PrivateUse; });
  if (privateUse) return std::nullopt;
  return text;
}

// How the bytes read as GB2312 (the common core of GBK and GB18030), per hanzi: a common
// one counts 2, another of level 1 (the 3755 everyday ones) 1, a level 2 one -1, a GBK
// extension one -3. Symbols and full-width forms count nothing either way.
struct ChineseEvidence {
  bool fits = false;  // every byte above 0x7f pairs into a GB2312 or GBK character
  int hanzi = 0;
  int score = 0;
  bool plausible(double perHanzi) const { return fits && hanzi > 0 && score >= perHanzi * hanzi; }
};

ChineseEvidence ReadAsChinese(QByteArrayView bytes) {
  ChineseEvidence e;
  const std::optional<QString> text = DecodedCleanly(QStringDecoder("GB18030"), bytes);
  if (!text) return e;
  QStringDecoder gb("GB18030");
  for (qsizetype i = 0; i < bytes.size();) {
    const uchar lead = uchar(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if (i + 1 >= bytes.size()) return e;
    const uchar trail = uchar(bytes[i + 1]);
    // GB18030's four-byte forms have a digit second: nothing a Chinese text needs here.
    if (trail >= 0x30 && trail <= 0x39) return e;
    const bool gb2312 = lead >= 0xa1 && lead <= 0xf7 && trail >= 0xa1 && trail <= 0xfe;
    if (!gb2312) {
      ++e.hanzi;
      e.score -= 3;
    } else if (lead >= 0xb0) {
      const QString c = gb.decode(bytes.sliced(i, 2));
      ++e.hanzi;
      if (lead >= 0xd8)
        e.score -= 1;
      else
        e.score += c.size() == 1 && IsCommonHanzi(c.front().unicode()) ? 2 : 1;
    } else if (lead >= 0xaa) {
      return e;  // rows A-F of GB2312 are unassigned
    }
    i += 2;
  }
  e.fits = true;
  return e;
}

// What speaks for a Japanese reading made of half-width katakana: a voicing mark after a
// kana that takes it, which a false reading of Chinese bytes rarely forms.
struct KanaReading {
  bool halfWidthOnly = true;  // no character beyond ASCII other than half-width katakana
  int voicedKana = 0;
};

bool TakesVoicingMark(char16_t kana) {
  return kana == u'ｳ' || (kana >= u'ｶ' && kana <= u'ﾄ') || (kana >= u'ﾊ' && kana <= u'ﾎ');
}

KanaReading ReadAsKana(QStringView text) {
  KanaReading r;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < 0x80) continue;
    if (c < u'｡' || c > u'ﾟ') r.halfWidthOnly = false;
    if (i == 0) continue;
    const char16_t before = text[i - 1].unicode();
    if ((c == u'ﾞ' && TakesVoicingMark(before)) || (c == u'ﾟ' && before >= u'ﾊ' && before <= u'ﾎ'))
      ++r.voicedKana;
  }
  return r;
}

bool HasHalfWidthKana(QStringView text) {
  return std::any_of(text.begin(), text.end(),
                     [](QChar c) { return c.unicode() >= u'｡' && c.unicode() <= u'ﾟ'; });
}

}  // namespace

TextReading DecideReading(QByteArrayView bytes, QStringView engineText, bool charsetNamed) {
  if (charsetNamed || IsAscii(bytes)) return TextReading::AsRead;
  if (DecodedCleanly(QStringDecoder(QStringDecoder::Utf8), bytes)) return TextReading::Utf8;
  const ChineseEvidence chinese = ReadAsChinese(bytes);
  if (!chinese.fits) return TextReading::AsRead;
  if (HasHalfWidthKana(engineText)) {
    const KanaReading kana = ReadAsKana(engineText);
    // Half-width katakana bytes all fall on level 1 hanzi: only common ones and no
    // voicing mark make Chinese the better reading.
    if (kana.halfWidthOnly && (kana.voicedKana > 0 || !chinese.plausible(1.5)))
      return TextReading::AsRead;
  }
  // Latin-1 letters fall on level 2 hanzi and GBK extensions, Shift_JIS kana and kanji on
  // GBK extensions or rare hanzi; the GBK extensions that Chinese does use are too few to
  // pull common text below this.
  return chinese.plausible(1.0) ? TextReading::Gb18030 : TextReading::AsRead;
}

QString TextIn(TextReading reading, QByteArrayView bytes, const QString& engineText) {
  switch (reading) {
    case TextReading::Utf8:
      return QString::fromUtf8(bytes);
    case TextReading::Gb18030:
      return QStringDecoder("GB18030").decode(bytes);
    case TextReading::AsRead:
      break;
  }
  return engineText;
}

QString DecideText(QByteArrayView bytes, const QString& engineText, bool charsetNamed) {
  return TextIn(DecideReading(bytes, engineText, charsetNamed), bytes, engineText);
}

bool CutShort(QByteArrayView bytes, const QString& engineText) {
  if (DecodedCleanly(QStringDecoder(QStringDecoder::Utf8), bytes)) return false;
  const QString whole = QString::fromUtf8(bytes);
  return whole.size() > engineText.size() && whole.startsWith(engineText);
}

QString GuessedText(QByteArrayView bytes) {
  if (IsAscii(bytes)) return QString::fromLatin1(bytes);
  if (auto utf8 = DecodedCleanly(QStringDecoder(QStringDecoder::Utf8), bytes)) return *utf8;
  if (auto sjis = DecodedCleanly(QStringDecoder("Shift_JIS"), bytes)) return *sjis;
  return QString::fromLatin1(bytes);
}

namespace {

// The character sets an ECI may name whose converters a confined worker has at hand; the
// text of other sets is guessed as for content without an ECI.
std::optional<QStringDecoder::Encoding> BuiltInEncoding(int eci) {
  switch (eci) {
    case 1:
    case 3:
      return QStringDecoder::Latin1;
    case 25:
      return QStringDecoder::Utf16BE;
    case 26:
      return QStringDecoder::Utf8;
    case 27:
      return QStringDecoder::Latin1;  // ASCII, of which Latin-1 is a superset
    default:
      return std::nullopt;
  }
}

const char* IcuCharset(int eci) {
  switch (eci) {
    case 20:
      return "Shift_JIS";
    case 29:
      return "GB18030";
    default:
      return nullptr;
  }
}

}  // namespace

QString TextInCharacterSet(const QByteArray& bytes, int eci, bool& named) {
  if (const auto encoding = BuiltInEncoding(eci)) {
    named = true;
    return QStringDecoder(*encoding).decode(bytes);
  }
  if (const char* charset = IcuCharset(eci)) {
    named = true;
    return QStringDecoder(charset).decode(bytes);
  }
  return GuessedText(bytes);
}

}  // namespace service::decode
