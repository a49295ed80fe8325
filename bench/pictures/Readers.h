#pragma once

#include "Reading.h"

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

class DecoderProcess;

// The service over HTTP: one upload on a fresh connection, as the window sends it.
Reading ByService(const DecoderProcess& service, const QByteArray& picture);

// A helper program that answers each request line with one JSON line, after a greeting
// line of its own; started again after it died.
class LinePeer {
 public:
  LinePeer(QString program, QStringList arguments, QString workingDirectory = {});
  ~LinePeer();
  LinePeer(const LinePeer&) = delete;
  LinePeer& operator=(const LinePeer&) = delete;

  // Empty once it has greeted; else why not.
  QString start();
  const QJsonObject& greeting() const { return greeting_; }
  // The answer, or nothing with why set (it died or did not answer in time).
  std::optional<QJsonObject> ask(const QByteArray& line, int timeoutMs, QString& why);

 private:
  std::optional<QJsonObject> readLine(int timeoutMs, QString& why);

  QString program_;
  QStringList arguments_;
  QString workingDirectory_;
  QProcess process_;
  QJsonObject greeting_;
};

// The codes of a helper's answer: {"ms": .., "codes": [{"format", "text", "bytes" (hex)}]}.
Reading ReadingFromJson(const QJsonObject& answer);

// What ZXing-C++ 1.4 alone is asked to do beyond tryHarder, tryRotate, all formats and add-ons.
struct ZXingOptions {
  bool codabarStartEnd = false;
  bool code39FullAscii = false;
  bool downscale = false;
};

// ZXing-C++ 1.4 alone, in a process of its own: on some pictures it stops its process on an
// internal assertion, which must cost only that picture. Its time is measured inside: one
// load, conversion to grey and ReadBarcodes.
class ZXingAlone {
 public:
  ZXingAlone();
  QString start() { return peer_.start(); }
  Reading read(const QString& path, const ZXingOptions& options);

 private:
  LinePeer peer_;
};

// The helper's own loop: the program runs it when started with kZXingHelperArgument.
inline constexpr char kZXingHelperArgument[] = "--zxing-alone-helper";
int ZXingAloneHelperMain();

// zxing-cpp 3.x, the development build inside the npm package zxing-wasm, under node.
class ZXingWasm {
 public:
  explicit ZXingWasm(const QString& peersDirectory);
  // Empty once it runs; else why it is skipped.
  QString start();
  // "zxing-cpp 3.x development build 0b2d9a8 (npm zxing-wasm 3.1.4)".
  QString name() const { return name_; }
  Reading read(const QString& path);
  // A picture in memory, written to a file of the peer's own first.
  Reading read(const QImage& picture);

 private:
  QString peers_;
  QTemporaryDir written_;
  int count_ = 0;
  std::optional<LinePeer> peer_;
  QString name_ = QStringLiteral("zxing-cpp 3.x (zxing-wasm)");
};

// zxing-cpp 3.x started for a bench, or nothing where it cannot run, with why said on
// standard output.
std::unique_ptr<ZXingWasm> StartedZXingWasm();

// zbarimg, one process per picture.
class Zbarimg {
 public:
  Zbarimg();
  bool available() const { return !program_.isEmpty(); }
  // addOns: EAN-2 and EAN-5 on. rawBytes: one more read for the content's bytes.
  Reading read(const QString& path, bool addOns, bool rawBytes = false) const;

 private:
  QByteArray RawOutput(const QString& path, bool addOns, bool binary) const;
  void RawContentInto(Reading& r, const QList<qsizetype>& mangledLengths, const QString& path,
                      bool addOns) const;

  QString program_;
};
