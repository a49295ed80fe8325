// Contacts: vCard and MECARD.

#include "ContentLines.h"
#include "Forms.h"

#include <algorithm>

namespace service::forms {
namespace {

// True as soon as one character is in the Han script; PersonName uses it to keep the family name
// first, with no space.
bool HasHan(const QString& text) {
  for (const QChar c : text)
    if (c.script() == QChar::Script_Han) return true;
  return false;
}

// Given and family name in the order the name's script writes them.
QString PersonName(const QString& family, const QString& given) {
  // With one part missing the other stands alone, and two empty parts give an empty name.
  if (family.isEmpty() || given.isEmpty()) return family + given;
  // Han names join family first without a space; any other name turns round, so family "Doe" and
  // given "John" give "John Doe".
  if (HasHan(family) || HasHan(given)) return family + given;
  return given + u' ' + family;
}

// Each part is trimmed and blank ones are dropped before joining, so {" a ", "", "b"} joined with
// ", " gives "a, b" with no stray separators.
QString Joined(const QStringList& parts, const QString& separator) {
  QStringList present;
  for (const QString& p : parts)
    if (!p.trimmed().isEmpty()) present << p.trimmed();
  return present.join(separator);
}

// The fields VCard and MeCard fill before handing the contact to ContactObject; the lists gather
// every occurrence they keep.
struct Contact {
  QString name;
  QStringList phones, emails, addresses, urls;
  QString organization, title, note;
};

// A contact needs a name, a number or an address to write to.
Parsed ContactObject(const Contact& c) {
  // Addresses, URLs or an organization alone are not enough, and such a contact yields nothing.
  if (c.name.isEmpty() && c.phones.isEmpty() && c.emails.isEmpty()) return std::nullopt;
  // Empty fields are left out of the object rather than written as empty strings or empty arrays.
  QJsonObject parsed = Typed("contact");
  InsertIfAny(parsed, "name", c.name);
  InsertIfAny(parsed, "phones", c.phones);
  InsertIfAny(parsed, "emails", c.emails);
  InsertIfAny(parsed, "addresses", c.addresses);
  InsertIfAny(parsed, "urls", c.urls);
  InsertIfAny(parsed, "organization", c.organization);
  InsertIfAny(parsed, "title", c.title);
  InsertIfAny(parsed, "note", c.note);
  return parsed;
}

// Only an END line whose value is VCARD, in any case, counts; VCard reads nothing unless one
// exists.
bool EndsVCard(const ContentLine& l) {
  return l.name == QLatin1StringView("END") &&
         l.value.trimmed().compare(QLatin1StringView("VCARD"), Qt::CaseInsensitive) == 0;
}

}  // namespace

Parsed VCard(const QString& text) {
  const std::vector<ContentLine> lines = ContentLines(text);
  if (std::none_of(lines.begin(), lines.end(), EndsVCard)) return std::nullopt;
  Contact contact;
  // FN and N are held apart, so FN wins whatever order the lines come in; a repeated FN or N
  // replaces the earlier one.
  QString formatted, composed;
  for (const ContentLine& l : lines) {
    if (l.name == QLatin1StringView("FN")) {
      formatted = TextValue(l.value).trimmed();
    } else if (l.name == QLatin1StringView("N")) {
      // Components 0, 1 and 2 are the family, given and additional names; given and additional
      // join with a space and blanks drop out, so "Doe;John;;;" gives "John Doe".
      const QStringList n = TextComponents(l.value);
      composed =
          PersonName(n.value(0).trimmed(), Joined({n.value(1), n.value(2)}, QStringLiteral(" ")));
    } else if (l.name == QLatin1StringView("TEL")) {
      // vCard 4 writes a number as a tel: address.
      QString number = TextValue(l.value).trimmed();
      // The prefix check ignores case, and the first four characters are cut, so "TEL:+1555" gives
      // "+1555".
      if (StartsWith(number, QLatin1StringView("tel:"))) number = number.mid(4);
      if (!number.isEmpty()) contact.phones << number;
    } else if (l.name == QLatin1StringView("EMAIL")) {
      if (const QString e = TextValue(l.value).trimmed(); !e.isEmpty()) contact.emails << e;
    } else if (l.name == QLatin1StringView("ADR")) {
      // Address components join with ", " and empty ones vanish, so ";;Main St 1;Town;;12345;"
      // gives "Main St 1, Town, 12345".
      if (const QString a = Joined(TextComponents(l.value), QStringLiteral(", ")); !a.isEmpty())
        contact.addresses << a;
    } else if (l.name == QLatin1StringView("URL")) {
      if (const QString u = TextValue(l.value).trimmed(); !u.isEmpty()) contact.urls << u;
    } else if (l.name == QLatin1StringView("ORG")) {
      // Organization, title and note keep only the last such line.
      contact.organization = Joined(TextComponents(l.value), QStringLiteral(" "));
    } else if (l.name == QLatin1StringView("TITLE")) {
      contact.title = TextValue(l.value).trimmed();
    } else if (l.name == QLatin1StringView("NOTE")) {
      // The note keeps its surrounding whitespace, unlike the other text fields.
      contact.note = TextValue(l.value);
    }
  }
  contact.name = formatted.isEmpty() ? composed : formatted;
  return ContactObject(contact);
}

Parsed MeCard(const QString& text) {
  // mid(7) skips "MECARD:"; if KeyedFields rejects the body, the whole contact is nothing.
  const auto fields = KeyedFields(QStringView(text).mid(7));
  if (!fields) return std::nullopt;
  Contact contact;
  // "Family,Given"; the comma is a separator only here.
  const QString n = FirstOf(*fields, "N");
  const qsizetype comma = n.indexOf(u',');
  contact.name =
      comma < 0 ? n.trimmed() : PersonName(n.left(comma).trimmed(), n.mid(comma + 1).trimmed());
  // Every non-empty TEL, EMAIL, ADR and URL field is kept, while ORG and NOTE take only the first.
  contact.phones = AllOf(*fields, "TEL");
  contact.emails = AllOf(*fields, "EMAIL");
  contact.addresses = AllOf(*fields, "ADR");
  contact.urls = AllOf(*fields, "URL");
  contact.organization = FirstOf(*fields, "ORG");
  contact.note = FirstOf(*fields, "NOTE");
  return ContactObject(contact);
}

}  // namespace service::forms
