/*
 * Gathers a symbol's message bytes into runs that share a character set, the ECI in force or
 * Shift_JIS, and opens a new run whenever either changes. Each run is decoded on its own, then
 * DecideText weighs that joined reading against the raw bytes. setEci has to come before the
 * appends it governs.
 */
#include "ByteRuns.h"

#include "TextDecision.h"

#include <QStringDecoder>

namespace service::decode {

void ByteRuns::setEci(int eci) {
  eci_ = eci;
  if (first_ < 0) first_ = eci;
}

void ByteRuns::append(QByteArrayView bytes, bool shiftJis) {
  if (runs_.empty() || runs_.back().eci != eci_ || runs_.back().shiftJis != shiftJis)
    runs_.push_back({{}, eci_, shiftJis});
  runs_.back().bytes.append(bytes);
}

QByteArray ByteRuns::bytes() const {
  QByteArray all;
  for (const Run& run : runs_) all.append(run.bytes);
  return all;
}

QString ByteRuns::text() const {
  bool named = false;
  QString engineText;
  for (const Run& run : runs_) {
    if (run.shiftJis) {
      named = true;
      engineText += QStringDecoder("Shift_JIS").decode(run.bytes);
    } else {
      engineText += TextInCharacterSet(run.bytes, run.eci, named);
    }
  }
  // Once any run's set was named, named stays true, so DecideText keeps the per-run reading.
  return DecideText(bytes(), engineText, named);
}

}  // namespace service::decode
