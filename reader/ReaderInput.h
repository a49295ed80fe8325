#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace reader {

// The bytes of the file at path, when it is one, holds at most maxBytes and can be read; else
// why not. Folders, devices and sockets are refused before they are opened. A pipe (a FIFO,
// or a process substitution's /dev/fd/N) is read up to maxBytes + 1 while a program writes to
// it; one that nothing writes to is refused at once rather than waited on.
std::optional<QByteArray> ReadInputFile(const QString& path, qint64 maxBytes, QString& why);

}  // namespace reader
