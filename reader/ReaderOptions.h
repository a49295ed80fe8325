#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

namespace reader {

enum class OutputForm { Lines, Json, Csv };

struct ReaderOptions {
  QStringList inputs;  // files, folders and "-" for standard input, in the order given
  bool recursive = false;
  OutputForm output = OutputForm::Lines;
  // Canonical format keys (see FormatKey) the output is held to; empty for every format.
  QSet<QString> formats;
  int jobs = 0;          // decoder workers; 0 for one per core
  bool verbose = false;  // the decoder workers' own messages on standard error too
  bool help = false;
  bool version = false;
};

// A format's name reduced to what tells it apart: "QR Code", "qrcode" and "QR-CODE" are one.
QString FormatKey(const QString& name);

// Fills options from the command line; the complaint when it is not a valid one.
std::optional<std::string> ParseReaderOptions(int argc, const char* const argv[],
                                              ReaderOptions& options);

extern const char kReaderUsage[];

}  // namespace reader
