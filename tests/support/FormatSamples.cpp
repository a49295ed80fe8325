/*
 * Builds test inputs for the decoder: QR and other barcode patterns from the qrencode and zint
 * tools, images encoded in a chosen Qt format, files converted by outside programs, and small
 * hand-written PDF files. PdfWriter stores object bodies in order, so an object's number is its
 * position plus one. reserve() and set() leave room for objects that others must point at before
 * those objects can be written. finish() fills in the page tree, adds the catalog and writes the
 * cross-reference table with byte offsets. Each Pdf* function reserves the page tree first, adds
 * what its pages draw, then hands its page objects to finish().
 */
#include "FormatSamples.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// The modules of a QR code, a string of '#' and ' ' per row, quiet zone included.
QStringList QrRows(const QString& text) {
  // A missing or failing qrencode gives no output and so an empty list. The 30 s wait is not
  // checked.
  QProcess p;
  p.start(QStringLiteral("qrencode"), {QStringLiteral("-t"), QStringLiteral("ASCII"),
                                       QStringLiteral("-m"), QStringLiteral("0"), text});
  p.waitForFinished(30000);
  QStringList rows;
  for (const QString& line :
       QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
    if (line.isEmpty()) continue;
    QString row;
    // ASCII output draws each module as two characters, so taking every other one gives one
    // character per module. A 42-character line becomes a 21-module row.
    for (int i = 0; i + 1 < line.size(); i += 2) row += line[i];
    rows << row;
  }
  return rows;
}

// Filled rectangles of the code's modules, its top left at (x, y) points, `width` wide.
QByteArray VectorQr(const QString& text, double x, double y, double width) {
  const QStringList rows = QrRows(text);
  if (rows.isEmpty()) return {};
  // Modules are square and sized from the row count: 71 points over 21 rows is about 3.38 points
  // each.
  const double module = width / rows.size();
  // A black fill color first. Each module appends one rectangle, and a single final "f" fills them
  // all as one path.
  QByteArray ops = "0 g\n";
  for (int r = 0; r < rows.size(); ++r)
    for (int c = 0; c < rows[r].size(); ++c)
      if (rows[r][c] == QLatin1Char('#'))
        ops += QByteArray::number(x + c * module) + ' ' + QByteArray::number(y - (r + 1) * module) +
               ' ' + QByteArray::number(module) + ' ' + QByteArray::number(module) + " re\n";
  return ops + "f\n";
}

constexpr double kA4Width = 595, kA4Height = 842;
// 2.5 cm at 72 points per inch is about 70.9 points, rounded to 71.
constexpr double kQrWidth = 71;  // 2.5 cm

// A non-embedded Chinese font, as electronic invoices use.
QByteArray ChineseFont() {
  return "<</Type/Font/Subtype/Type0/BaseFont/STSong-Light/Encoding/UniGB-UCS2-H"
         "/DescendantFonts[<</Type/Font/Subtype/CIDFontType0/BaseFont/STSong-Light"
         "/CIDSystemInfo<</Registry(Adobe)/Ordering(GB1)/Supplement 4>>"
         "/FontDescriptor<</Type/FontDescriptor/FontName/STSong-Light/Flags 6"
         "/FontBBox[-25 -254 1000 880]/ItalicAngle 0/Ascent 880/Descent -120/CapHeight 880"
         "/StemV 93>>>>]>>";
}

// "电子发票" in UCS-2.
const QByteArray kInvoiceText = "BT /F1 16 Tf 72 760 Td <7535 5B50 53D1 7968> Tj ET\n";

}  // namespace

QList<QByteArray> ZintDump(const QStringList& arguments) {
  QProcess zint;
  zint.start(QStringLiteral("zint"), QStringList{QStringLiteral("--dump")} + arguments);
  // A timeout or non-zero exit gives an empty list, the same as a symbol with no rows.
  if (!zint.waitForFinished(30'000) || zint.exitCode() != 0) return {};
  QList<QByteArray> rows;
  for (const QByteArray& line : zint.readAllStandardOutput().trimmed().split('\n')) {
    QByteArray bits;
    for (const char digit : line) {
      if (digit == ' ') continue;
      // Each hex digit expands to four bits, most significant first, so "A3" becomes "10100011". A
      // character that is not a hex digit parses as 0 and becomes "0000".
      const int value = QByteArray(1, digit).toInt(nullptr, 16);
      for (int bit = 8; bit; bit >>= 1) bits += value & bit ? '1' : '0';
    }
    rows << bits;
  }
  return rows;
}

// The format is a Qt image format name such as "PNG". The result is whatever save() wrote into the
// buffer, which stays empty if nothing was written.
QByteArray EncodeImage(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

QImage QrPicture(const QString& text, int scale) {
  QProcess p;
  // -s sets pixels per module; -o - sends the PNG to standard output. A failure gives a null
  // image.
  p.start(QStringLiteral("qrencode"), {QStringLiteral("-s"), QString::number(scale),
                                       QStringLiteral("-o"), QStringLiteral("-"), text});
  p.waitForFinished(30000);
  return QImage::fromData(p.readAllStandardOutput(), "PNG");
}

// Argument words "IN" and "OUT" are replaced by temporary file paths: {"IN", "-o", "OUT"} becomes
// the input path, "-o", then the output path. The folder is removed on return, so the output is
// read before that.
QByteArray Converted(const QByteArray& input, const QString& inSuffix, const QString& program,
                     const QStringList& arguments, const QString& outSuffix, QString* failure) {
  QTemporaryDir dir;
  const QString in = dir.filePath(QStringLiteral("in.") + inSuffix);
  const QString out = dir.filePath(QStringLiteral("out.") + outSuffix);
  QFile file(in);
  // A failure to write the input returns empty without filling *failure.
  if (!file.open(QIODevice::WriteOnly) || file.write(input) != input.size()) return {};
  file.close();
  QStringList args;
  for (const QString& a : arguments)
    args << (a == QLatin1String("IN") ? in : a == QLatin1String("OUT") ? out : a);
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  const bool ran =
      p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  QFile result(out);
  if (!ran || !result.open(QIODevice::ReadOnly)) {
    // Merged channels mean the message holds both outputs of the program.
    if (failure) *failure = program + QStringLiteral(": ") + QString::fromUtf8(p.readAll());
    return {};
  }
  return result.readAll();
}

int PdfWriter::add(const QByteArray& body) {
  objects_.push_back(body);
  // Object numbers start at 1, so the returned count is the new object's number.
  return int(objects_.size());
}

int PdfWriter::addStream(const QByteArray& dictionary, const QByteArray& data) {
  QByteArray dict = dictionary;
  // The Length entry goes in front of the dictionary's last ">>", so the dictionary must end with
  // one: "<<>>" with 12 data bytes becomes "<</Length 12>>".
  dict.insert(dict.lastIndexOf(">>"), "/Length " + QByteArray::number(data.size()));
  return add(dict + "\nstream\n" + data + "\nendstream");
}

// An empty placeholder that holds a number for forward references; it must be filled by set()
// before finish() writes it.
int PdfWriter::reserve() {
  return add({});
}

// object is the 1-based number returned by add(), reserve() or addStream().
void PdfWriter::set(int object, const QByteArray& body) {
  objects_[std::size_t(object - 1)] = body;
}

QByteArray PdfWriter::finish(const std::vector<int>& pageObjects, int pagesObject) {
  QByteArray kids;
  // Page order in Kids follows pageObjects, and Count is their number; an empty list gives an
  // empty page tree with Count 0.
  for (int page : pageObjects) kids += QByteArray::number(page) + " 0 R ";
  set(pagesObject, "<</Type/Pages/Kids[" + kids + "]/Count " +
                       QByteArray::number(qsizetype(pageObjects.size())) + ">>");
  const int catalog = add("<</Type/Catalog/Pages " + QByteArray::number(pagesObject) + " 0 R>>");
  QByteArray pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  std::vector<qsizetype> offsets;
  for (std::size_t i = 0; i < objects_.size(); ++i) {
    // Each object's byte offset is recorded before it is written, for the cross-reference table.
    offsets.push_back(pdf.size());
    pdf += QByteArray::number(qsizetype(i + 1)) + " 0 obj\n" + objects_[i] + "\nendobj\n";
  }
  const qsizetype xref = pdf.size();
  pdf +=
      "xref\n0 " + QByteArray::number(qsizetype(objects_.size() + 1)) + "\n0000000000 65535 f \n";
  for (qsizetype offset : offsets)
    pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
  pdf += "trailer\n<</Size " + QByteArray::number(qsizetype(objects_.size() + 1)) + "/Root " +
         QByteArray::number(catalog) + " 0 R>>\nstartxref\n" + QByteArray::number(xref) +
         "\n%%EOF\n";
  return pdf;
}

namespace {

// resources must be a complete dictionary string; contents and pages are object numbers.
QByteArray PageObject(int pages, double width, double height, int contents,
                      const QByteArray& resources) {
  return "<</Type/Page/Parent " + QByteArray::number(pages) + " 0 R/MediaBox[0 0 " +
         QByteArray::number(width) + ' ' + QByteArray::number(height) + "]/Contents " +
         QByteArray::number(contents) + " 0 R/Resources" + resources + ">>";
}

}  // namespace

QByteArray PdfWithImageQr(const QString& text) {
  // In RGB with an ICC profile, as images from scanners and office programs come.
  const QImage qr = QrPicture(text, 4).convertToFormat(QImage::Format_RGB888);
  QByteArray samples;
  for (int y = 0; y < qr.height(); ++y)
    samples.append(reinterpret_cast<const char*>(qr.constScanLine(y)), qr.width() * 3);
  PdfWriter pdf;
  const int pages = pdf.reserve();
  const int font = pdf.add(ChineseFont());
  // N 3 tells readers the profile has three color components, matching RGB.
  const int profile = pdf.addStream("<</N 3>>", QColorSpace(QColorSpace::SRgb).iccProfile());
  // qCompress is a zlib stream behind a 4-byte length.
  const int image = pdf.addStream(
      "<</Type/XObject/Subtype/Image/Width " + QByteArray::number(qr.width()) + "/Height " +
          QByteArray::number(qr.height()) + "/ColorSpace[/ICCBased " + QByteArray::number(profile) +
          " 0 R]/BitsPerComponent 8/Filter/FlateDecode>>",
      qCompress(samples).mid(4));
  // The cm matrix stretches the image's unit square to 71 by 71 points, with its lower left corner
  // at (450, 700).
  const QByteArray place = "q " + QByteArray::number(kQrWidth) + " 0 0 " +
                           QByteArray::number(kQrWidth) + " 450 700 cm /Im1 Do Q\n";
  const int contents = pdf.addStream("<<>>", kInvoiceText + place);
  const int page =
      pdf.add(PageObject(pages, kA4Width, kA4Height, contents,
                         "<</Font<</F1 " + QByteArray::number(font) + " 0 R>>/XObject<</Im1 " +
                             QByteArray::number(image) + " 0 R>>>>"));
  return pdf.finish({page}, pages);
}

QByteArray PdfInvoices(const QStringList& texts, bool drawnAsPaths) {
  PdfWriter pdf;
  const int pages = pdf.reserve();
  const int font = pdf.add(ChineseFont());
  QByteArray table = "0.5 w\n";
  // Nine horizontal rules 30 points apart, from y 640 down to 400, and four verticals over the
  // same span make an 8-row table.
  for (int row = 0; row <= 8; ++row)
    table += "60 " + QByteArray::number(640 - row * 30) + " m 535 " +
             QByteArray::number(640 - row * 30) + " l S\n";
  for (int x : {60, 200, 380, 535})
    table += QByteArray::number(x) + " 640 m " + QByteArray::number(x) + " 400 l S\n";
  std::vector<int> pageObjects;
  for (const QString& text : texts) {
    QByteArray content = kInvoiceText + table;
    QByteArray resources = "<</Font<</F1 " + QByteArray::number(font) + " 0 R>>";
    if (drawnAsPaths) {
      // Top edge 771 with width 71 puts the bottom at 700, the same square the image variant
      // fills.
      content += VectorQr(text, 450, 771, kQrWidth);
    } else {
      const QImage qr = QrPicture(text, 4).convertToFormat(QImage::Format_Grayscale8);
      QByteArray samples;
      for (int y = 0; y < qr.height(); ++y)
        samples.append(reinterpret_cast<const char*>(qr.constScanLine(y)), qr.width());
      // Each page gets its own image object, while the font and table are shared by all pages.
      const int image =
          pdf.addStream("<</Type/XObject/Subtype/Image/Width " + QByteArray::number(qr.width()) +
                            "/Height " + QByteArray::number(qr.height()) +
                            "/ColorSpace/DeviceGray/BitsPerComponent 8/Filter/FlateDecode>>",
                        qCompress(samples).mid(4));
      content += "q " + QByteArray::number(kQrWidth) + " 0 0 " + QByteArray::number(kQrWidth) +
                 " 450 700 cm /Im1 Do Q\n";
      resources += "/XObject<</Im1 " + QByteArray::number(image) + " 0 R>>";
    }
    const int contents = pdf.addStream("<<>>", content);
    pageObjects.push_back(
        pdf.add(PageObject(pages, kA4Width, kA4Height, contents, resources + ">>")));
  }
  return pdf.finish(pageObjects, pages);
}

QByteArray PdfWithVectorQr(const QString& text, int qrPage, int pageCount) {
  PdfWriter pdf;
  const int pages = pdf.reserve();
  const int font = pdf.add(ChineseFont());
  const QByteArray resources = "<</Font<</F1 " + QByteArray::number(font) + " 0 R>>>>";
  std::vector<int> pageObjects;
  for (int n = 1; n <= pageCount; ++n) {
    QByteArray content = kInvoiceText;
    // Only page qrPage carries the code; a number outside 1..pageCount leaves every page without
    // one.
    if (n == qrPage) content += VectorQr(text, 450, 780, kQrWidth);
    const int contents = pdf.addStream("<<>>", content);
    pageObjects.push_back(pdf.add(PageObject(pages, kA4Width, kA4Height, contents, resources)));
  }
  return pdf.finish(pageObjects, pages);
}

QByteArray PdfHugePage(const QString& text) {
  PdfWriter pdf;
  const int pages = pdf.reserve();
  // On a 14400-point square page, top edge 14328 sits 72 points, one inch, below the top.
  const int contents = pdf.addStream("<<>>", VectorQr(text, 72, 14328, kQrWidth));
  const int page = pdf.add(PageObject(pages, 14400, 14400, contents, "<<>>"));
  return pdf.finish({page}, pages);
}

QByteArray PdfBlankPages(int pageCount) {
  PdfWriter pdf;
  const int pages = pdf.reserve();
  // One content stream, a 1 by 1 point black square at (10, 10), is shared by every page.
  const int contents = pdf.addStream("<<>>", "0 g 10 10 1 1 re f\n");
  std::vector<int> pageObjects;
  for (int n = 0; n < pageCount; ++n)
    pageObjects.push_back(pdf.add(PageObject(pages, kA4Width, kA4Height, contents, "<<>>")));
  return pdf.finish(pageObjects, pages);
}

QByteArray PdfRecursiveForm() {
  PdfWriter pdf;
  const int pages = pdf.reserve();
  // The form needs its own number inside its body, so it is reserved first and written with set(),
  // with its Length computed by hand.
  const int form = pdf.reserve();
  const QByteArray self = "<</XObject<</Fm " + QByteArray::number(form) + " 0 R>>>>";
  // The form draws itself twice at 0.9 scale, so following its drawing never reaches an end.
  const QByteArray draw = "q 0.9 0 0 0.9 10 10 cm /Fm Do /Fm Do Q\n";
  pdf.set(form, "<</Type/XObject/Subtype/Form/BBox[0 0 595 842]/Resources" + self + "/Length " +
                    QByteArray::number(draw.size()) + ">>\nstream\n" + draw + "\nendstream");
  const int contents = pdf.addStream("<<>>", "/Fm Do\n");
  const int page = pdf.add(PageObject(pages, kA4Width, kA4Height, contents, self));
  return pdf.finish({page}, pages);
}

QByteArray PdfNestedStates(int depth) {
  PdfWriter pdf;
  const int pages = pdf.reserve();
  QByteArray saves;
  saves.reserve(qsizetype(depth) * 2);
  // depth "q" saves with no matching "Q", two bytes each, matching the reserve above.
  for (int i = 0; i < depth; ++i) saves += "q ";
  // Compressed at level 9, so a large depth stays a small file.
  const int contents = pdf.addStream("<</Filter/FlateDecode>>", qCompress(saves, 9).mid(4));
  const int page = pdf.add(PageObject(pages, kA4Width, kA4Height, contents, "<<>>"));
  return pdf.finish({page}, pages);
}

QByteArray PdfEncrypted(const QString& text) {
  PdfWriter pdf;
  const int pages = pdf.reserve();
  const int contents = pdf.addStream("<<>>", VectorQr(text, 72, 770, kQrWidth));
  const int page = pdf.add(PageObject(pages, kA4Width, kA4Height, contents, "<<>>"));
  // Keys no empty password matches: the file asks for its password.
  const QByteArray key = QByteArray(32, '\x5a').toHex();
  const int encrypt = pdf.add("<</Filter/Standard/V 1/R 2/O<" + key + ">/U<" + key + ">/P -44>>");
  QByteArray file = pdf.finish({page}, pages);
  const QByteArray id = QByteArray(16, '\x11').toHex();
  // The Encrypt reference and a file ID made of two equal 16-byte strings are spliced into the
  // trailer that finish() wrote, right after its opening "<<".
  file.replace("trailer\n<<", "trailer\n<</Encrypt " + QByteArray::number(encrypt) + " 0 R/ID[<" +
                                  id + "><" + id + ">]");
  return file;
}
