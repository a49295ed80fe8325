/*
 * Picks a reader for a code's text and returns its JSON object. ParsedContent trims the text and
 * sends EAN-13 codes only to the ISBN check. It then tries the prefix table and gives the first
 * match's reader the whole decision, so text that starts like a form but breaks its rules yields
 * nothing rather than falling through. Text matching no prefix is treated as a VAT invoice if it
 * starts with a digit and has a comma, and otherwise as a bare e-mail address.
 */
#include "ParsedContent.h"

#include "Forms.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <vector>

namespace service {
namespace {

using forms::InsertIfAny;
using forms::Parsed;
using forms::Typed;

Parsed Url(const QString& text) {
  thread_local const QRegularExpression shape(QStringLiteral(R"(^https?://[^\s/?#]+\S*$)"),
                                              QRegularExpression::CaseInsensitiveOption);
  // The pattern needs a scheme, a non-empty host part and no whitespace; QUrl in strict mode then
  // rejects what the pattern still lets through.
  if (!shape.match(text).hasMatch()) return std::nullopt;
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  QJsonObject parsed = Typed("url");
  parsed.insert(QStringLiteral("url"), text);
  return parsed;
}

Parsed Wifi(const QString& text) {
  using forms::FirstOf;
  using forms::Unquoted;
  // mid(5) drops "WIFI:"; "WIFI:S:home;T:wpa;P:pw;;" gives ssid "home", security "WPA", password
  // "pw" and hidden false.
  const auto fields = forms::KeyedFields(QStringView(text).mid(5));
  if (!fields) return std::nullopt;
  const QString ssid = Unquoted(FirstOf(*fields, "S"));
  if (ssid.isEmpty()) return std::nullopt;
  QString security = FirstOf(*fields, "T").trimmed();
  // A missing T counts as an open network, the same as "nopass" in any case.
  if (security.isEmpty() || security.compare(QLatin1StringView("nopass"), Qt::CaseInsensitive) == 0)
    security = QStringLiteral("nopass");
  else
    security = security.toUpper();
  QJsonObject parsed = Typed("wifi");
  parsed.insert(QStringLiteral("ssid"), ssid);
  parsed.insert(QStringLiteral("security"), security);
  // A password is written only for secured networks, even when it is empty.
  if (security != QLatin1StringView("nopass"))
    parsed.insert(QStringLiteral("password"), Unquoted(FirstOf(*fields, "P")));
  // Only "true", in any case, marks the network hidden.
  parsed.insert(
      QStringLiteral("hidden"),
      FirstOf(*fields, "H").trimmed().compare(QLatin1StringView("true"), Qt::CaseInsensitive) == 0);
  return parsed;
}

Parsed Geo(const QString& text) {
  thread_local const QRegularExpression shape(
      QStringLiteral(
          R"(^geo:(-?\d+(?:\.\d+)?),(-?\d+(?:\.\d+)?)(?:,(-?\d+(?:\.\d+)?))?(;[^?]*)?(?:\?(.*))?$)"),
      QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = shape.match(text);
  if (!match.hasMatch()) return std::nullopt;
  // "geo:1.5,-2.25,10;u=35?q=a+b" gives latitude 1.5, longitude -2.25, altitude 10 and query "a
  // b"; parameters after ';' are matched but not used.
  const double latitude = match.captured(1).toDouble();
  const double longitude = match.captured(2).toDouble();
  // Coordinates outside ±90 latitude or ±180 longitude reject the text.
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

Parsed Isbn(const QString& text) {
  thread_local const QRegularExpression shape(QStringLiteral(R"(^97[89]\d{10}$)"));
  if (!shape.match(text).hasMatch()) return std::nullopt;
  // The EAN-13 check weights the digits 1, 3, 1, 3 and so on. For 978030640615 the sum is 93, so
  // the check digit must be (10 - 3) % 10 = 7.
  int sum = 0;
  for (int i = 0; i < 12; ++i) sum += text[i].digitValue() * (i % 2 == 0 ? 1 : 3);
  if ((10 - sum % 10) % 10 != text[12].digitValue()) return std::nullopt;
  QJsonObject parsed = Typed("isbn");
  parsed.insert(QStringLiteral("isbn"), text);
  // Books numbered before 2007 also carry the ten-digit form.
  if (text.startsWith(QLatin1StringView("978"))) {
    int sum10 = 0;
    // Only 978 numbers have a ten-digit form. Its nine digits after 978 are weighted from 10 down
    // to 2: for 030640615 the sum is 130, 130 % 11 = 9, and the check is (11 - 9) % 11 = 2, giving
    // 0306406152. A check of 10 is written X.
    for (int i = 0; i < 9; ++i) sum10 += text[3 + i].digitValue() * (10 - i);
    const int check = (11 - sum10 % 11) % 11;
    parsed.insert(QStringLiteral("isbn10"),
                  text.mid(3, 9) + (check == 10 ? QStringLiteral("X") : QString::number(check)));
  }
  return parsed;
}

}  // namespace

std::optional<QJsonObject> ParsedContent(const QString& content, const QString& format) {
  const QString text = content.trimmed();
  if (text.isEmpty()) return std::nullopt;
  // EAN-13 codes are only checked as ISBNs, so a code that is not a book gives nothing.
  if (format == QLatin1StringView("EAN-13")) return Isbn(text);

  using namespace forms;
  struct Form {
    QLatin1StringView prefix;
    std::function<Parsed(const QString&)> parse;
  };
  // Built once, on first use; the first prefix the text starts with, compared in any case, chooses
  // the reader.
  static const std::vector<Form> kForms = {
      {QLatin1StringView("WIFI:"), Wifi},         {QLatin1StringView("BEGIN:VCARD"), VCard},
      {QLatin1StringView("MECARD:"), MeCard},     {QLatin1StringView("mailto:"), MailTo},
      {QLatin1StringView("MATMSG:"), MatMsg},     {QLatin1StringView("tel:"), Tel},
      {QLatin1StringView("sms:"), SmsUri},        {QLatin1StringView("mms:"), SmsUri},
      {QLatin1StringView("smsto:"), SmsTo},       {QLatin1StringView("mmsto:"), SmsTo},
      {QLatin1StringView("geo:"), Geo},           {QLatin1StringView("BEGIN:VCALENDAR"), Event},
      {QLatin1StringView("BEGIN:VEVENT"), Event}, {QLatin1StringView("http://"), Url},
      {QLatin1StringView("https://"), Url},
  };
  for (const Form& form : kForms)
    if (StartsWith(text, form.prefix)) return form.parse(text);
  // The text is non-empty here, so front() has a character to read.
  if (text.front().isDigit() && text.contains(u',')) return VatInvoice(text);
  return BareEmail(text);
}

}  // namespace service
