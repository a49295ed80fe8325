#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <vector>

namespace service::decode {

// A message's bytes as a symbol's segments give them, in runs that share a character set:
// the ECI in force when they came, or Shift_JIS for a mode that carries Kanji. Each run is
// read in its own character set, then the text decided for the whole (see DecideText).
class ByteRuns {
 public:
  // The ECI of the bytes that follow; -1: none named.
  void setEci(int eci);
  // The first ECI named; -1 where none was.
  int firstEci() const { return first_; }
  // Bytes in the ECI in force, or Shift_JIS whatever it is. Empty bytes count too: where they
  // open a run, its ECI counts as named.
  void append(QByteArrayView bytes, bool shiftJis = false);
  void append(char byte) { append(QByteArrayView(&byte, 1)); }

  // The bytes one after another.
  QByteArray bytes() const;
  // Their text.
  QString text() const;

 private:
  struct Run {
    QByteArray bytes;
    int eci = -1;
    bool shiftJis = false;
  };
  std::vector<Run> runs_;
  int eci_ = -1;
  int first_ = -1;
};

}  // namespace service::decode
