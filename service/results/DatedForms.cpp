// The forms with a date: a calendar event and a Chinese VAT invoice.

#include "ContentLines.h"
#include "Forms.h"

#include <QDate>
#include <QRegularExpression>

#include <algorithm>

namespace service::forms {
namespace {

// An iCalendar DATE or DATE-TIME in ISO 8601: "2024-03-01", "2024-03-01T09:30:00" (local
// time) or "2024-03-01T01:30:00Z".
std::optional<QString> IsoDateTime(const QString& value) {
  // Only the basic forms YYYYMMDD and YYYYMMDDTHHMMSS, with an optional Z, are accepted;
  // "20240301T093000Z" becomes "2024-03-01T09:30:00Z".
  thread_local const QRegularExpression shape(
      QStringLiteral(R"(^(\d{4})(\d{2})(\d{2})(?:T(\d{2})(\d{2})(\d{2})(Z?))?$)"));
  const QRegularExpressionMatch m = shape.match(value.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  // The pattern alone lets "20240230" through; QDate rejects such a day.
  if (!date.isValid()) return std::nullopt;
  QString iso = date.toString(Qt::ISODate);
  if (!m.captured(4).isEmpty()) {
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // In the same way an hour of 24 or a minute of 60 is rejected.
    if (!time.isValid()) return std::nullopt;
    // The Z is carried over when present; without it the time stays local.
    iso += u'T' + time.toString(Qt::ISODate) + m.captured(7);
  }
  return iso;
}

// A "BEGIN:VEVENT" or "END:VEVENT" line.
auto EventBound(const char* name) {
  // The lambda keeps the pointer, so name must outlive it; the callers pass string literals.
  return [name](const ContentLine& l) {
    return l.name == QLatin1StringView(name) &&
           l.value.trimmed().compare(QLatin1StringView("VEVENT"), Qt::CaseInsensitive) == 0;
  };
}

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
  // An unknown kind gives an empty name, which VatInvoice then leaves out.
  return names.value(kind);
}

// Whether the invoice's fields have the shapes they must: two-digit version and kind, the
// code, number, amount, date and check code.
bool InvoiceFieldsFit(const QStringList& f, const QString& checkCode) {
  thread_local const QRegularExpression twoDigits(QStringLiteral(R"(^\d{2}$)"));
  thread_local const QRegularExpression code(QStringLiteral(R"(^(\d{10}|\d{12})?$)"));
  thread_local const QRegularExpression number(QStringLiteral(R"(^(\d{8}|\d{20})$)"));
  thread_local const QRegularExpression amount(QStringLiteral(R"(^-?\d+(\.\d{1,2})?$)"));
  thread_local const QRegularExpression date(QStringLiteral(R"(^\d{8}$)"));
  thread_local const QRegularExpression check(QStringLiteral(R"(^(\d{6,20})?$)"));
  // Needs at least six fields, which VatInvoice checks first. The code is 10 or 12 digits or
  // empty, the number 8 or 20 digits, and the amount like "100" or "-12.5". The date only has to
  // be eight digits here; IsoDateTime checks that it is a real day.
  return twoDigits.match(f[0]).hasMatch() && twoDigits.match(f[1]).hasMatch() &&
         code.match(f[2]).hasMatch() && number.match(f[3]).hasMatch() &&
         amount.match(f[4]).hasMatch() && date.match(f[5]).hasMatch() &&
         check.match(checkCode).hasMatch();
}

}  // namespace

Parsed Event(const QString& text) {
  const std::vector<ContentLine> lines = ContentLines(text);
  // Only the first event's lines count.
  auto begin = std::find_if(lines.begin(), lines.end(), EventBound("BEGIN"));
  // END is searched from BEGIN on, so an END before the first BEGIN is ignored. With no BEGIN,
  // begin already equals lines.end().
  auto end = std::find_if(begin, lines.end(), EventBound("END"));
  if (begin == lines.end() || end == lines.end()) return std::nullopt;
  QJsonObject parsed = Typed("event");
  bool hasStart = false;
  for (auto l = begin; l != end; ++l) {
    if (l->name == QLatin1StringView("DTSTART") || l->name == QLatin1StringView("DTEND")) {
      const auto iso = IsoDateTime(l->value);
      // One malformed DTSTART or DTEND rejects the whole event rather than dropping that field.
      if (!iso) return std::nullopt;
      const bool start = l->name == QLatin1StringView("DTSTART");
      hasStart = hasStart || start;
      // A repeated DTSTART or DTEND replaces the earlier value.
      parsed.insert(start ? QStringLiteral("start") : QStringLiteral("end"), *iso);
      // TZID is read only from DTSTART; a zone given on DTEND is not recorded.
      if (start) InsertIfAny(parsed, "timeZone", l->params.value(QStringLiteral("TZID")));
    } else if (l->name == QLatin1StringView("SUMMARY")) {
      // Escapes are resolved, and an empty value is left out.
      InsertIfAny(parsed, "summary", TextValue(l->value));
    } else if (l->name == QLatin1StringView("LOCATION")) {
      InsertIfAny(parsed, "location", TextValue(l->value));
    } else if (l->name == QLatin1StringView("DESCRIPTION")) {
      InsertIfAny(parsed, "description", TextValue(l->value));
    }
  }
  // An event needs a start; an end alone is not enough.
  if (!hasStart) return std::nullopt;
  return parsed;
}

// "01,<kind>,<code>,<number>,<amount>,<yyyymmdd>,<check code>,<random>[,]". The invoices
// issued wholly electronically leave the code (and the check code) empty and carry a
// twenty-digit number.
Parsed VatInvoice(const QString& text) {
  // The split keeps empty fields, so an empty code between two commas is still f[2], and a
  // trailing comma only adds a field that is never read.
  const QStringList f = text.split(u',');
  if (f.size() < 6) return std::nullopt;
  // f.value gives an empty string when there are only six fields, so the check code is optional.
  const QString checkCode = f.value(6).trimmed();
  if (!InvoiceFieldsFit(f, checkCode)) return std::nullopt;
  // Without a code, the number is the all-electronic invoice's twenty digits.
  if (f[2].isEmpty() != (f[3].size() == 20)) return std::nullopt;
  // The eight digits become an ISO date, so "20240301" gives "2024-03-01"; an impossible day
  // rejects the invoice.
  const auto issued = IsoDateTime(f[5]);
  if (!issued) return std::nullopt;
  QJsonObject parsed = Typed("vatInvoice");
  // The kind is kept as written even when it has no known name.
  parsed.insert(QStringLiteral("kind"), f[1]);
  InsertIfAny(parsed, "kindName", InvoiceKindName(f[1]));
  InsertIfAny(parsed, "code", f[2]);
  parsed.insert(QStringLiteral("number"), f[3]);
  parsed.insert(QStringLiteral("amount"), f[4]);
  parsed.insert(QStringLiteral("date"), *issued);
  InsertIfAny(parsed, "checkCode", checkCode);
  return parsed;
}

}  // namespace service::forms
