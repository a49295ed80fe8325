#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace recognition {

struct ReplyOutcome {
  QStringList memoLines;              // lines to append to the result area, in order
  std::optional<QString> statusText;  // new status bar text, if any
  bool operator==(const ReplyOutcome&) const = default;
};

// Turns the decoding service's reply text into what the window shows. Never throws.
ReplyOutcome InterpretReply(const QString& replyText);

}  // namespace recognition
