#pragma once

// Files of the formats the service reads besides single pictures, made for a test by
// Debian's tools (qrencode, zint, ImageMagick, heif-enc, exiftool) or written here as PDF.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

// The modules of the symbol Debian's zint draws with `arguments` (`--dump`), one string of '0'
// and '1' a row, '1' dark. Hex digits round each row up to a multiple of four modules. Empty
// where zint fails.
QList<QByteArray> ZintDump(const QStringList& arguments);

// The picture as a file of that format ("PNG", "BMP") would hold it.
QByteArray EncodeImage(const QImage& image, const char* format);

// A QR code of `text` as qrencode draws it: `scale` pixels a module, a quiet zone of 4.
QImage QrPicture(const QString& text, int scale = 6);

// Runs `program` on `input` written to a temporary file. In `arguments` IN stands for that
// file and OUT for the one the program writes, named OUT.<outSuffix>; its bytes, or empty
// (with the tool's complaint in `failure`).
QByteArray Converted(const QByteArray& input, const QString& inSuffix, const QString& program,
                     const QStringList& arguments, const QString& outSuffix,
                     QString* failure = nullptr);

// A PDF written object by object, with its cross-reference table.
class PdfWriter {
 public:
  // The next object's number.
  int add(const QByteArray& body);
  int addStream(const QByteArray& dictionary, const QByteArray& data);
  // Pages of `pageObjects` (numbers reserved with reserve()) under one page tree.
  QByteArray finish(const std::vector<int>& pageObjects, int pagesObject);
  int reserve();
  void set(int object, const QByteArray& body);

 private:
  std::vector<QByteArray> objects_;
};

// An A4 page of an invoice: a line of Chinese text in a font the file does not hold, and a QR
// code of `text` as an image (RGB with an ICC profile, deflated) 2.5 cm wide.
QByteArray PdfWithImageQr(const QString& text);

// An invoice per text on pages of their own, like PdfWithImageQr's with a table of lines
// besides; its QR code as an image or, with `drawnAsPaths`, as filled rectangles.
QByteArray PdfInvoices(const QStringList& texts, bool drawnAsPaths);

// `pageCount` A4 pages, text only, but on `qrPage` a QR code of `text` drawn as filled
// rectangles, 2.5 cm wide.
QByteArray PdfWithVectorQr(const QString& text, int qrPage, int pageCount);

// The bombs: a page of 200 × 200 inches (the largest PDF allows) with a vector QR code of
// normal size, `pageCount` blank pages, and a form that draws itself.
QByteArray PdfHugePage(const QString& text);
QByteArray PdfBlankPages(int pageCount);
QByteArray PdfRecursiveForm();
// A page that saves the graphics state `depth` times over without restoring it, in a
// deflated content stream of a few kilobytes: each save holds a copy of the state.
QByteArray PdfNestedStates(int depth);
// A page with a vector QR code of `text`, locked by a user password (the standard security
// handler, RC4 of 40 bits): nothing in it reads without the password.
QByteArray PdfEncrypted(const QString& text);
