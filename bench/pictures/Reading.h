#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <vector>

// One code a reader reported.
struct Found {
  QString format;
  QString text;
  QByteArray bytes;  // the raw content where the reader gives it, else empty
};

// What one reader gave for one picture.
struct Reading {
  QList<Found> codes;
  double ms = 0;    // the reader's own time for the picture
  QString failure;  // why there is no answer (crashed, timed out); empty when it answered
};

// The value below which the fraction p of the values lie (nearest rank).
inline double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = std::size_t(p * double(values.size() - 1) + 0.5);
  return values[std::min(values.size() - 1, rank)];
}
