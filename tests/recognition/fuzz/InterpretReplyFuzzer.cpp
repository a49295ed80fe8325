#include "InterpretReply.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void Check(const QString& reply) {
  const recognition::ReplyOutcome outcome = recognition::InterpretReply(reply);
  // A status text only ever follows a decoded text.
  if (outcome.statusText && outcome.memoLines.isEmpty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Replies arrive decoded from UTF-8; any UTF-16, lone surrogates included, must do as well.
  Check(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  QString utf16(static_cast<qsizetype>(size / 2), Qt::Uninitialized);
  std::memcpy(utf16.data(), data, size / 2 * 2);
  Check(utf16);
  return 0;
}
