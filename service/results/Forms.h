#pragma once

// The readers of each form a code's text may have (see ParsedContent): each gives the form's
// object, or nothing when the text breaks the form's rules.

#include "FormFields.h"

namespace service::forms {

Parsed VCard(const QString& text);
Parsed MeCard(const QString& text);

Parsed MailTo(const QString& text);
Parsed MatMsg(const QString& text);
Parsed BareEmail(const QString& text);
Parsed Tel(const QString& text);
Parsed SmsUri(const QString& text);
Parsed SmsTo(const QString& text);

Parsed Event(const QString& text);
Parsed VatInvoice(const QString& text);

}  // namespace service::forms
