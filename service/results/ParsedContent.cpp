#include "ParsedContent.h"

#include <QDate>
#include <QJsonArray>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cctype>
#include <functional>
#include <vector>

namespace service {
namespace {

using Parsed = std::optional<QJsonObject>;

// The patterns below are thread_local: replies are written on several threads at once, and a
// pattern compiles on its first match.

bool StartsWith(const QString& text, QLatin1StringView prefix) {
  return text.startsWith(prefix, Qt::CaseInsensitive);
}

QJsonObject Typed(const char* type) {
  QJsonObject object;
  object.insert(QStringLiteral("type"), QLatin1StringView(type));
  return object;
}

void InsertIfAny(QJsonObject& object, const char* key, const QString& value) {
  if (!value.isEmpty()) object.insert(QLatin1StringView(key), value);
}

void InsertIfAny(QJsonObject& object, const char* key, const QStringList& values) {
  if (!values.isEmpty()) object.insert(QLatin1StringView(key), QJsonArray::fromStringList(values));
}

// ---- MECARD-style fields: KEY:value; with \ escaping the separators ----------------------

struct Field {
  QString key;
  QString value;
};

// Splits "K:v;K:v;;" into its fields; a backslash takes the next character as it is. Nothing
// when a field has no key or no colon.
std::optional<std::vector<Field>> KeyedFields(QStringView body) {
  std::vector<Field> fields;
  Field current;
  bool inKey = true;
  bool escaped = false;
  auto finish = [&]() -> bool {
    const QString key = current.key.trimmed().toUpper();
    const bool fine = inKey ? key.isEmpty() : !key.isEmpty();
    if (!inKey && fine) fields.push_back({key, current.value});
    current = {};
    inKey = true;
    return fine;
  };
  for (const QChar c : body) {
    QString& part = inKey ? current.key : current.value;
    if (escaped) {
      part += c;
      escaped = false;
    } else if (c == u'\\') {
      escaped = true;
    } else if (c == u';') {
      if (!finish()) return std::nullopt;
    } else if (c == u':' && inKey) {
      inKey = false;
    } else {
      part += c;
    }
  }
  if (escaped) (inKey ? current.key : current.value) += u'\\';
  if (!finish()) return std::nullopt;
  return fields;
}

QString FirstOf(const std::vector<Field>& fields, const char* key) {
  for (const Field& f : fields)
    if (f.key == QLatin1StringView(key)) return f.value;
  return {};
}

QStringList AllOf(const std::vector<Field>& fields, const char* key) {
  QStringList values;
  for (const Field& f : fields)
    if (f.key == QLatin1StringView(key) && !f.value.isEmpty()) values << f.value;
  return values;
}

// A value a generator put in double quotes (an SSID that would read as hex).
QString Unquoted(const QString& value) {
  if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"')
    return value.mid(1, value.size() - 2);
  return value;
}

// ---- checks shared by several forms ----------------------------------------------------

bool IsEmailAddress(const QString& text) {
  thread_local const QRegularExpression address(
      QStringLiteral(R"(^[^@\s,;:<>()\[\]"]+@[^@\s,;:<>()\[\]"]+\.[^@\s,;:<>()\[\]".]+$)"));
  return address.match(text).hasMatch();
}

// Digits with the separators people write between them, and dialling pauses.
bool IsPhoneNumber(const QString& text) {
  thread_local const QRegularExpression number(QStringLiteral(R"(^\+?[0-9()\-. *#pPwW]+$)"));
  if (!number.match(text).hasMatch()) return false;
  qsizetype digits = 0;
  for (const QChar c : text) digits += c.isDigit() ? 1 : 0;
  return digits >= 3;
}

QString PercentDecoded(QStringView text) {
  return QUrl::fromPercentEncoding(text.toUtf8());
}

// ---- web address -------------------------------------------------------------------------

Parsed Url(const QString& text) {
  thread_local const QRegularExpression shape(QStringLiteral(R"(^https?://[^\s/?#]+\S*$)"),
                                              QRegularExpression::CaseInsensitiveOption);
  if (!shape.match(text).hasMatch()) return std::nullopt;
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  QJsonObject parsed = Typed("url");
  parsed.insert(QStringLiteral("url"), text);
  return parsed;
}

// ---- Wi-Fi -------------------------------------------------------------------------------

Parsed Wifi(const QString& text) {
  const auto fields = KeyedFields(QStringView(text).mid(5));
  if (!fields) return std::nullopt;
  const QString ssid = Unquoted(FirstOf(*fields, "S"));
  if (ssid.isEmpty()) return std::nullopt;
  QString security = FirstOf(*fields, "T").trimmed();
  if (security.isEmpty() || security.compare(QLatin1StringView("nopass"), Qt::CaseInsensitive) == 0)
    security = QStringLiteral("nopass");
  else
    security = security.toUpper();
  QJsonObject parsed = Typed("wifi");
  parsed.insert(QStringLiteral("ssid"), ssid);
  parsed.insert(QStringLiteral("security"), security);
  if (security != QLatin1StringView("nopass"))
    parsed.insert(QStringLiteral("password"), Unquoted(FirstOf(*fields, "P")));
  parsed.insert(
      QStringLiteral("hidden"),
      FirstOf(*fields, "H").trimmed().compare(QLatin1StringView("true"), Qt::CaseInsensitive) == 0);
  return parsed;
}

// ---- vCard and iCalendar content lines ---------------------------------------------------

struct ContentLine {
  QString name;  // upper case, without its group
  QMap<QString, QString> params;
  QString value;  // as written, escapes and all
};

bool IsQuotedPrintable(const QString& head) {
  return head.contains(QLatin1StringView("QUOTED-PRINTABLE"), Qt::CaseInsensitive);
}

QString DecodeQuotedPrintable(const QString& value, const QString& charset) {
  QByteArray bytes;
  const QByteArray in = value.toUtf8();
  for (qsizetype i = 0; i < in.size(); ++i) {
    if (in[i] == '=' && i + 2 < in.size() && std::isxdigit(uchar(in[i + 1])) &&
        std::isxdigit(uchar(in[i + 2]))) {
      bytes.append(char(QByteArray::fromHex(in.mid(i + 1, 2)).at(0)));
      i += 2;
    } else {
      bytes.append(in[i]);
    }
  }
  QStringDecoder decoder(charset.isEmpty() ? "UTF-8" : charset.toLatin1().constData());
  if (!decoder.isValid()) decoder = QStringDecoder(QStringDecoder::Utf8);
  return decoder.decode(bytes);
}

// The lines of a vCard or iCalendar object, folded lines joined (and vCard 2.1's
// quoted-printable soft breaks).
std::vector<ContentLine> ContentLines(const QString& text) {
  QStringList physical = QString(text)
                             .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                             .replace(u'\r', u'\n')
                             .split(u'\n');
  QStringList logical;
  for (const QString& line : physical) {
    if (!logical.isEmpty() && (line.startsWith(u' ') || line.startsWith(u'\t'))) {
      logical.back() += line.mid(1);
    } else if (!logical.isEmpty() && logical.back().endsWith(u'=') &&
               IsQuotedPrintable(logical.back().section(u':', 0, 0))) {
      logical.back().chop(1);
      logical.back() += line;
    } else {
      logical << line;
    }
  }
  std::vector<ContentLine> lines;
  for (const QString& line : logical) {
    // The value starts after the first colon outside a quoted parameter.
    qsizetype colon = -1;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
      if (line[i] == u'"') quoted = !quoted;
      if (line[i] == u':' && !quoted) {
        colon = i;
        break;
      }
    }
    if (colon <= 0) continue;
    QStringList head = line.left(colon).split(u';');
    ContentLine content;
    content.name = head.takeFirst().section(u'.', -1).trimmed().toUpper();
    for (const QString& param : head) {
      const qsizetype eq = param.indexOf(u'=');
      // vCard 2.1 writes a bare type: "TEL;CELL:".
      if (eq < 0)
        content.params.insert(QStringLiteral("TYPE"), param.toUpper());
      else
        content.params.insert(param.left(eq).trimmed().toUpper(), Unquoted(param.mid(eq + 1)));
    }
    content.value = line.mid(colon + 1);
    if (content.params.value(QStringLiteral("ENCODING"))
            .compare(QLatin1StringView("QUOTED-PRINTABLE"), Qt::CaseInsensitive) == 0)
      content.value =
          DecodeQuotedPrintable(content.value, content.params.value(QStringLiteral("CHARSET")));
    lines.push_back(std::move(content));
  }
  return lines;
}

// A text value's escapes (\n, \, \; \\) resolved, split at its unescaped semicolons.
QStringList TextComponents(const QString& value) {
  QStringList parts(1);
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value[i];
    if (c == u'\\' && i + 1 < value.size()) {
      const QChar next = value[++i];
      parts.back() += (next == u'n' || next == u'N') ? QChar(u'\n') : next;
    } else if (c == u';') {
      parts << QString();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

QString TextValue(const QString& value) {
  return TextComponents(value).join(u';');
}

bool HasHan(const QString& text) {
  for (const QChar c : text)
    if (c.script() == QChar::Script_Han) return true;
  return false;
}

// Given and family name in the order the name's script writes them.
QString PersonName(const QString& family, const QString& given) {
  if (family.isEmpty() || given.isEmpty()) return family + given;
  if (HasHan(family) || HasHan(given)) return family + given;
  return given + u' ' + family;
}

QString Joined(const QStringList& parts, const QString& separator) {
  QStringList present;
  for (const QString& p : parts)
    if (!p.trimmed().isEmpty()) present << p.trimmed();
  return present.join(separator);
}

Parsed VCard(const QString& text) {
  const std::vector<ContentLine> lines = ContentLines(text);
  const bool ended = std::any_of(lines.begin(), lines.end(), [](const ContentLine& l) {
    return l.name == QLatin1StringView("END") &&
           l.value.trimmed().compare(QLatin1StringView("VCARD"), Qt::CaseInsensitive) == 0;
  });
  if (!ended) return std::nullopt;
  QString formatted, composed, organization, title, note;
  QStringList phones, emails, addresses, urls;
  for (const ContentLine& l : lines) {
    if (l.name == QLatin1StringView("FN")) {
      formatted = TextValue(l.value).trimmed();
    } else if (l.name == QLatin1StringView("N")) {
      const QStringList n = TextComponents(l.value);
      composed =
          PersonName(n.value(0).trimmed(), Joined({n.value(1), n.value(2)}, QStringLiteral(" ")));
    } else if (l.name == QLatin1StringView("TEL")) {
      // vCard 4 writes a number as a tel: address.
      QString number = TextValue(l.value).trimmed();
      if (StartsWith(number, QLatin1StringView("tel:"))) number = number.mid(4);
      if (!number.isEmpty()) phones << number;
    } else if (l.name == QLatin1StringView("EMAIL")) {
      if (const QString e = TextValue(l.value).trimmed(); !e.isEmpty()) emails << e;
    } else if (l.name == QLatin1StringView("ADR")) {
      if (const QString a = Joined(TextComponents(l.value), QStringLiteral(", ")); !a.isEmpty())
        addresses << a;
    } else if (l.name == QLatin1StringView("URL")) {
      if (const QString u = TextValue(l.value).trimmed(); !u.isEmpty()) urls << u;
    } else if (l.name == QLatin1StringView("ORG")) {
      organization = Joined(TextComponents(l.value), QStringLiteral(" "));
    } else if (l.name == QLatin1StringView("TITLE")) {
      title = TextValue(l.value).trimmed();
    } else if (l.name == QLatin1StringView("NOTE")) {
      note = TextValue(l.value);
    }
  }
  const QString name = formatted.isEmpty() ? composed : formatted;
  if (name.isEmpty() && phones.isEmpty() && emails.isEmpty()) return std::nullopt;
  QJsonObject parsed = Typed("contact");
  InsertIfAny(parsed, "name", name);
  InsertIfAny(parsed, "phones", phones);
  InsertIfAny(parsed, "emails", emails);
  InsertIfAny(parsed, "addresses", addresses);
  InsertIfAny(parsed, "urls", urls);
  InsertIfAny(parsed, "organization", organization);
  InsertIfAny(parsed, "title", title);
  InsertIfAny(parsed, "note", note);
  return parsed;
}

Parsed MeCard(const QString& text) {
  const auto fields = KeyedFields(QStringView(text).mid(7));
  if (!fields) return std::nullopt;
  // "Family,Given"; the comma is a separator only here.
  const QString n = FirstOf(*fields, "N");
  const qsizetype comma = n.indexOf(u',');
  const QString name =
      comma < 0 ? n.trimmed() : PersonName(n.left(comma).trimmed(), n.mid(comma + 1).trimmed());
  const QStringList phones = AllOf(*fields, "TEL");
  const QStringList emails = AllOf(*fields, "EMAIL");
  if (name.isEmpty() && phones.isEmpty() && emails.isEmpty()) return std::nullopt;
  QJsonObject parsed = Typed("contact");
  InsertIfAny(parsed, "name", name);
  InsertIfAny(parsed, "phones", phones);
  InsertIfAny(parsed, "emails", emails);
  InsertIfAny(parsed, "addresses", AllOf(*fields, "ADR"));
  InsertIfAny(parsed, "urls", AllOf(*fields, "URL"));
  InsertIfAny(parsed, "organization", FirstOf(*fields, "ORG"));
  InsertIfAny(parsed, "note", FirstOf(*fields, "NOTE"));
  return parsed;
}

// ---- e-mail ------------------------------------------------------------------------------

std::optional<QStringList> Addresses(const QString& list) {
  QStringList addresses;
  for (const QString& a : list.split(u',', Qt::SkipEmptyParts)) {
    const QString address = a.trimmed();
    if (!IsEmailAddress(address)) return std::nullopt;
    addresses << address;
  }
  return addresses;
}

Parsed Email(const QStringList& to, const QStringList& cc, const QStringList& bcc,
             const QString& subject, const QString& body) {
  if (to.isEmpty()) return std::nullopt;
  QJsonObject parsed = Typed("email");
  InsertIfAny(parsed, "to", to);
  InsertIfAny(parsed, "cc", cc);
  InsertIfAny(parsed, "bcc", bcc);
  InsertIfAny(parsed, "subject", subject);
  InsertIfAny(parsed, "body", body);
  return parsed;
}

Parsed MailTo(const QString& text) {
  const QString rest = text.mid(7);
  const qsizetype question = rest.indexOf(u'?');
  auto to = Addresses(PercentDecoded(QStringView(rest).left(question)));
  if (!to) return std::nullopt;
  QStringList cc, bcc;
  QString subject, body;
  if (question >= 0) {
    // Queries are split before decoding, so that an encoded & stays in its value.
    for (const QString& pair : rest.mid(question + 1).split(u'&', Qt::SkipEmptyParts)) {
      const QString key = pair.section(u'=', 0, 0).toLower();
      const QString value = PercentDecoded(pair.section(u'=', 1));
      if (key == QLatin1StringView("subject")) {
        subject = value;
      } else if (key == QLatin1StringView("body")) {
        body = value;
      } else if (key == QLatin1StringView("to") || key == QLatin1StringView("cc") ||
                 key == QLatin1StringView("bcc")) {
        const auto more = Addresses(value);
        if (!more) return std::nullopt;
        (key == QLatin1StringView("to") ? *to : key == QLatin1StringView("cc") ? cc : bcc) << *more;
      }
    }
  }
  return Email(*to, cc, bcc, subject, body);
}

Parsed MatMsg(const QString& text) {
  const auto fields = KeyedFields(QStringView(text).mid(7));
  if (!fields) return std::nullopt;
  const auto to = Addresses(FirstOf(*fields, "TO"));
  if (!to) return std::nullopt;
  return Email(*to, {}, {}, FirstOf(*fields, "SUB"), FirstOf(*fields, "BODY"));
}

Parsed BareEmail(const QString& text) {
  if (!IsEmailAddress(text)) return std::nullopt;
  return Email({text}, {}, {}, {}, {});
}

// ---- telephone and SMS -------------------------------------------------------------------

Parsed Tel(const QString& text) {
  // Parameters such as ;ext= or ;phone-context= follow the number.
  QString number = PercentDecoded(QStringView(text).mid(4)).section(u';', 0, 0).trimmed();
  if (!IsPhoneNumber(number)) return std::nullopt;
  QJsonObject parsed = Typed("phone");
  parsed.insert(QStringLiteral("number"), number);
  return parsed;
}

Parsed Sms(const QString& numbers, const QString& body) {
  QStringList list;
  for (const QString& n : numbers.split(u',', Qt::SkipEmptyParts)) {
    const QString number = n.trimmed();
    if (!IsPhoneNumber(number)) return std::nullopt;
    list << number;
  }
  if (list.isEmpty()) return std::nullopt;
  QJsonObject parsed = Typed("sms");
  parsed.insert(QStringLiteral("numbers"), QJsonArray::fromStringList(list));
  InsertIfAny(parsed, "body", body);
  return parsed;
}

// sms:NUMBER[,NUMBER]?body=TEXT (RFC 5724), and mms: alike.
Parsed SmsUri(const QString& text) {
  const QString rest = text.mid(text.indexOf(u':') + 1);
  const qsizetype question = rest.indexOf(u'?');
  QString body;
  if (question >= 0)
    body = QUrlQuery(rest.mid(question + 1))
               .queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded);
  return Sms(PercentDecoded(QStringView(rest).left(question)), body);
}

// SMSTO:NUMBER:TEXT, and MMSTO: alike.
Parsed SmsTo(const QString& text) {
  const QString rest = text.mid(6);
  const qsizetype colon = rest.indexOf(u':');
  return Sms(rest.left(colon), colon < 0 ? QString() : rest.mid(colon + 1));
}

// ---- geo position ------------------------------------------------------------------------

Parsed Geo(const QString& text) {
  thread_local const QRegularExpression shape(
      QStringLiteral(
          R"(^geo:(-?\d+(?:\.\d+)?),(-?\d+(?:\.\d+)?)(?:,(-?\d+(?:\.\d+)?))?(;[^?]*)?(?:\?(.*))?$)"),
      QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = shape.match(text);
  if (!match.hasMatch()) return std::nullopt;
  const double latitude = match.captured(1).toDouble();
  const double longitude = match.captured(2).toDouble();
  if (latitude < -90 || latitude > 90 || longitude < -180 || longitude > 180) return std::nullopt;
  QJsonObject parsed = Typed("geo");
  parsed.insert(QStringLiteral("latitude"), latitude);
  parsed.insert(QStringLiteral("longitude"), longitude);
  if (match.hasCaptured(3) && !match.captured(3).isEmpty())
    parsed.insert(QStringLiteral("altitude"), match.captured(3).toDouble());
  if (!match.captured(5).isEmpty()) {
    // Maps write the query as a form value: + is a space.
    const QString query = QUrlQuery(match.captured(5))
                              .queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded)
                              .replace(u'+', u' ');
    InsertIfAny(parsed, "query", query);
  }
  return parsed;
}

// ---- calendar event ----------------------------------------------------------------------

// An iCalendar DATE or DATE-TIME in ISO 8601: "2024-03-01", "2024-03-01T09:30:00" (local
// time) or "2024-03-01T01:30:00Z".
std::optional<QString> IsoDateTime(const QString& value) {
  thread_local const QRegularExpression shape(
      QStringLiteral(R"(^(\d{4})(\d{2})(\d{2})(?:T(\d{2})(\d{2})(\d{2})(Z?))?$)"));
  const QRegularExpressionMatch m = shape.match(value.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  if (!date.isValid()) return std::nullopt;
  QString iso = date.toString(Qt::ISODate);
  if (!m.captured(4).isEmpty()) {
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!time.isValid()) return std::nullopt;
    iso += u'T' + time.toString(Qt::ISODate) + m.captured(7);
  }
  return iso;
}

Parsed Event(const QString& text) {
  const std::vector<ContentLine> lines = ContentLines(text);
  // Only the first event's lines count.
  auto begin = std::find_if(lines.begin(), lines.end(), [](const ContentLine& l) {
    return l.name == QLatin1StringView("BEGIN") &&
           l.value.trimmed().compare(QLatin1StringView("VEVENT"), Qt::CaseInsensitive) == 0;
  });
  auto end = std::find_if(begin, lines.end(), [](const ContentLine& l) {
    return l.name == QLatin1StringView("END") &&
           l.value.trimmed().compare(QLatin1StringView("VEVENT"), Qt::CaseInsensitive) == 0;
  });
  if (begin == lines.end() || end == lines.end()) return std::nullopt;
  QJsonObject parsed = Typed("event");
  bool hasStart = false;
  for (auto l = begin; l != end; ++l) {
    if (l->name == QLatin1StringView("DTSTART") || l->name == QLatin1StringView("DTEND")) {
      const auto iso = IsoDateTime(l->value);
      if (!iso) return std::nullopt;
      const bool start = l->name == QLatin1StringView("DTSTART");
      hasStart = hasStart || start;
      parsed.insert(start ? QStringLiteral("start") : QStringLiteral("end"), *iso);
      if (start) InsertIfAny(parsed, "timeZone", l->params.value(QStringLiteral("TZID")));
    } else if (l->name == QLatin1StringView("SUMMARY")) {
      InsertIfAny(parsed, "summary", TextValue(l->value));
    } else if (l->name == QLatin1StringView("LOCATION")) {
      InsertIfAny(parsed, "location", TextValue(l->value));
    } else if (l->name == QLatin1StringView("DESCRIPTION")) {
      InsertIfAny(parsed, "description", TextValue(l->value));
    }
  }
  if (!hasStart) return std::nullopt;
  return parsed;
}

// ---- ISBN --------------------------------------------------------------------------------

Parsed Isbn(const QString& text) {
  thread_local const QRegularExpression shape(QStringLiteral(R"(^97[89]\d{10}$)"));
  if (!shape.match(text).hasMatch()) return std::nullopt;
  int sum = 0;
  for (int i = 0; i < 12; ++i) sum += text[i].digitValue() * (i % 2 == 0 ? 1 : 3);
  if ((10 - sum % 10) % 10 != text[12].digitValue()) return std::nullopt;
  QJsonObject parsed = Typed("isbn");
  parsed.insert(QStringLiteral("isbn"), text);
  // Books numbered before 2007 also carry the ten-digit form.
  if (text.startsWith(QLatin1StringView("978"))) {
    int sum10 = 0;
    for (int i = 0; i < 9; ++i) sum10 += text[3 + i].digitValue() * (10 - i);
    const int check = (11 - sum10 % 11) % 11;
    parsed.insert(QStringLiteral("isbn10"),
                  text.mid(3, 9) + (check == 10 ? QStringLiteral("X") : QString::number(check)));
  }
  return parsed;
}

// ---- Chinese VAT invoice -----------------------------------------------------------------

QString InvoiceKindName(const QString& kind) {
  static const QMap<QString, QString> names = {
      {QStringLiteral("01"), QStringLiteral("增值税专用发票")},
      {QStringLiteral("03"), QStringLiteral("机动车销售统一发票")},
      {QStringLiteral("04"), QStringLiteral("增值税普通发票")},
      {QStringLiteral("08"), QStringLiteral("增值税电子专用发票")},
      {QStringLiteral("10"), QStringLiteral("增值税电子普通发票")},
      {QStringLiteral("11"), QStringLiteral("增值税普通发票（卷式）")},
      {QStringLiteral("14"), QStringLiteral("增值税电子普通发票（通行费）")},
      {QStringLiteral("15"), QStringLiteral("二手车销售统一发票")},
      {QStringLiteral("31"), QStringLiteral("电子发票（增值税专用发票）")},
      {QStringLiteral("32"), QStringLiteral("电子发票（普通发票）")},
  };
  return names.value(kind);
}

// "01,<kind>,<code>,<number>,<amount>,<yyyymmdd>,<check code>,<random>[,]". The invoices
// issued wholly electronically leave the code (and the check code) empty and carry a
// twenty-digit number.
Parsed VatInvoice(const QString& text) {
  const QStringList f = text.split(u',');
  if (f.size() < 6) return std::nullopt;
  thread_local const QRegularExpression twoDigits(QStringLiteral(R"(^\d{2}$)"));
  thread_local const QRegularExpression code(QStringLiteral(R"(^(\d{10}|\d{12})?$)"));
  thread_local const QRegularExpression number(QStringLiteral(R"(^(\d{8}|\d{20})$)"));
  thread_local const QRegularExpression amount(QStringLiteral(R"(^-?\d+(\.\d{1,2})?$)"));
  thread_local const QRegularExpression date(QStringLiteral(R"(^\d{8}$)"));
  thread_local const QRegularExpression check(QStringLiteral(R"(^(\d{6,20})?$)"));
  const QString checkCode = f.value(6).trimmed();
  if (!twoDigits.match(f[0]).hasMatch() || !twoDigits.match(f[1]).hasMatch() ||
      !code.match(f[2]).hasMatch() || !number.match(f[3]).hasMatch() ||
      !amount.match(f[4]).hasMatch() || !date.match(f[5]).hasMatch() ||
      !check.match(checkCode).hasMatch())
    return std::nullopt;
  // Without a code, the number is the all-electronic invoice's twenty digits.
  if (f[2].isEmpty() != (f[3].size() == 20)) return std::nullopt;
  const auto issued = IsoDateTime(f[5]);
  if (!issued) return std::nullopt;
  QJsonObject parsed = Typed("vatInvoice");
  parsed.insert(QStringLiteral("kind"), f[1]);
  InsertIfAny(parsed, "kindName", InvoiceKindName(f[1]));
  InsertIfAny(parsed, "code", f[2]);
  parsed.insert(QStringLiteral("number"), f[3]);
  parsed.insert(QStringLiteral("amount"), f[4]);
  parsed.insert(QStringLiteral("date"), *issued);
  InsertIfAny(parsed, "checkCode", checkCode);
  return parsed;
}

}  // namespace

std::optional<QJsonObject> ParsedContent(const QString& content, const QString& format) {
  const QString text = content.trimmed();
  if (text.isEmpty()) return std::nullopt;
  if (format == QLatin1StringView("EAN-13")) return Isbn(text);

  struct Form {
    QLatin1StringView prefix;
    std::function<Parsed(const QString&)> parse;
  };
  static const std::vector<Form> forms = {
      {QLatin1StringView("WIFI:"), Wifi},         {QLatin1StringView("BEGIN:VCARD"), VCard},
      {QLatin1StringView("MECARD:"), MeCard},     {QLatin1StringView("mailto:"), MailTo},
      {QLatin1StringView("MATMSG:"), MatMsg},     {QLatin1StringView("tel:"), Tel},
      {QLatin1StringView("sms:"), SmsUri},        {QLatin1StringView("mms:"), SmsUri},
      {QLatin1StringView("smsto:"), SmsTo},       {QLatin1StringView("mmsto:"), SmsTo},
      {QLatin1StringView("geo:"), Geo},           {QLatin1StringView("BEGIN:VCALENDAR"), Event},
      {QLatin1StringView("BEGIN:VEVENT"), Event}, {QLatin1StringView("http://"), Url},
      {QLatin1StringView("https://"), Url},
  };
  for (const Form& form : forms)
    if (StartsWith(text, form.prefix)) return form.parse(text);
  if (text.front().isDigit() && text.contains(u',')) return VatInvoice(text);
  return BareEmail(text);
}

}  // namespace service
