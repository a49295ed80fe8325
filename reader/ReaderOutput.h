#pragma once

#include "Decode.h"
#include "ReaderOptions.h"

#include <QString>

#include <string>

namespace reader {

// The text with every control character written as an escape (and the backslash doubled),
// so that it stays on one line and can be told back; so are the controls that change the
// direction of the text around them, which could make it pose as another.
QString EscapedText(const QString& text);

// One field of a CSV row, quoted where it holds a comma, a quote or a line break. A text that
// starts as a formula would (=, +, -, @, tab, carriage return) gets a ' before it, so that a
// spreadsheet shows it instead of running it.
QString CsvField(const QString& text);

// The header line the output form starts with, if it has one (with its line break).
std::string OutputHeader(OutputForm form);

// One code's line in the output form, with its line break.
std::string CodeLine(OutputForm form, const QString& path, const service::Code& code);

}  // namespace reader
