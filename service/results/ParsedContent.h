#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace service {

// A code's text read as the form it has, when it has a known one: a web address, Wi-Fi
// credentials, a contact (vCard, MECARD), an e-mail, a telephone number, an SMS, a geo
// position, a calendar event, an ISBN (from an EAN-13) or a Chinese VAT invoice. The object's
// "type" names the form, its other members the fields the text holds. Nothing when the text has
// none of these forms, or breaks the rules of the one it starts like.
std::optional<QJsonObject> ParsedContent(const QString& text, const QString& format);

}  // namespace service
