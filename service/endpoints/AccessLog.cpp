#include "AccessLog.h"

#include <QDateTime>

namespace service {

std::string AccessLogLine(const AccessRecord& r) {
  const QString time = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
  return time.toStdString() + " " + r.peer + " " + (r.method.empty() ? "-" : r.method) + " " +
         (r.path.empty() ? "-" : r.path) + " " + std::to_string(r.httpStatus) + " " +
         (r.replyStatus < 0 ? std::string("-") : std::to_string(r.replyStatus)) + " " +
         std::to_string(r.bytesReceived) + " " + std::to_string(r.elapsed.count()) + "ms";
}

}  // namespace service
