/*
 * Turns an OFD document's XML parts into lists of drawings. ReadOfdDocument follows OFD.xml to the
 * document part, collecting the common page area, page and template content paths and, through
 * ReadResources, image files by resource ID. ReadOfdPage reads one page's content part and the
 * template pages it names, stacking background templates, the page's own objects and foreground
 * templates in that order. Each part passes the archive's size bounds, while caps on drawings,
 * path commands and pages, plus a deadline, stop work on oversized input.
 */
#include "OfdContent.h"

#include <QXmlStreamReader>

#include <cmath>

namespace service::decode {
namespace {

// An XML part that would inflate past 8 MiB is not read at all.
constexpr std::int64_t kMaxXmlBytes = 8LL << 20;
// A page of more objects is drawn as far as that; an invoice draws a few thousand.
constexpr int kMaxDrawingsPerPage = 200'000;
// A path keeps what it drew once it reaches this many commands, less one.
constexpr int kMaxPathCommands = 1'000'000;
// Page entries beyond this many in the document part are ignored.
constexpr int kMaxPages = 1000;

// Space-separated numbers; a piece that fails to parse or is infinite or NaN empties the whole
// result, so callers see a wrong count and fall back.
std::vector<double> Numbers(QStringView text) {
  std::vector<double> numbers;
  for (const QStringView piece : text.split(u' ', Qt::SkipEmptyParts)) {
    bool ok = false;
    const double v = piece.toDouble(&ok);
    if (!ok || !std::isfinite(v)) return {};
    numbers.push_back(v);
  }
  return numbers;
}

QRectF Box(QStringView text) {
  const std::vector<double> n = Numbers(text.trimmed());
  // Four numbers as x, y, width, height; a side of zero or less gives a null rectangle, which
  // callers treat as empty.
  if (n.size() != 4 || n[2] <= 0 || n[3] <= 0) return {};
  return QRectF(n[0], n[1], n[2], n[3]);
}

QTransform Ctm(QStringView text) {
  const std::vector<double> n = Numbers(text.trimmed());
  // Six numbers a b c d e f taken as QTransform's m11 m12 m21 m22 dx dy; any other count gives the
  // identity.
  if (n.size() != 6) return {};
  return QTransform(n[0], n[1], n[2], n[3], n[4], n[5]);
}

QColor Colour(QStringView text, QColor otherwise) {
  const std::vector<double> n = Numbers(text.trimmed());
  // Components are masked to a byte, not clamped: 300 becomes 44 and 256 becomes 0.
  if (n.size() == 3) return QColor(int(n[0]) & 255, int(n[1]) & 255, int(n[2]) & 255);
  // A single number is a grey level.
  if (n.size() == 1) return QColor(int(n[0]) & 255, int(n[0]) & 255, int(n[0]) & 255);
  return otherwise;
}

QStringView Attribute(const QXmlStreamReader& xml, const char* name) {
  return xml.attributes().value(QLatin1String(name));
}

std::optional<QByteArray> ReadXml(OfdArchive& archive, const QString& path) {
  return archive.read(path, kMaxXmlBytes);
}

// The path data's commands: start or move, line, quadratic and cubic Bézier, arc (drawn as
// a line to its end, which is all a code's outline needs), close.
QPainterPath AbbreviatedPath(QStringView data) {
  QPainterPath path;
  const QList<QStringView> words = data.split(u' ', Qt::SkipEmptyParts);
  qsizetype i = 0;
  // Reads count numbers from i onwards, advancing i past each; running out of words or meeting a
  // non-number fails, so the command falls through to the final break.
  const auto take = [&](int count, std::vector<double>& out) {
    out.clear();
    for (int k = 0; k < count; ++k, ++i) {
      bool ok = false;
      const double v = i < words.size() ? words[i].toDouble(&ok) : 0;
      if (!ok || !std::isfinite(v)) return false;
      out.push_back(v);
    }
    return true;
  };
  std::vector<double> n;
  int commands = 0;
  // Each word at i must be a command letter, and take consumes its operands, so "M 0 0 L 10 0 C"
  // moves, draws one line and closes.
  while (i < words.size() && ++commands < kMaxPathCommands) {
    const QStringView op = words[i++];
    if ((op == u"S" || op == u"M") && take(2, n)) {
      path.moveTo(n[0], n[1]);
    } else if (op == u"L" && take(2, n)) {
      path.lineTo(n[0], n[1]);
    } else if (op == u"Q" && take(4, n)) {
      path.quadTo(n[0], n[1], n[2], n[3]);
    } else if (op == u"B" && take(6, n)) {
      path.cubicTo(n[0], n[1], n[2], n[3], n[4], n[5]);
    } else if (op == u"A" && take(7, n)) {
      // Of the arc's seven operands only the last two, its end point, are used.
      path.lineTo(n[5], n[6]);
    } else if (op == u"C") {
      path.closeSubpath();
    } else {
      break;  // damaged data: what came before is drawn
    }
  }
  return path;
}

OfdDrawing ImageObject(const QXmlStreamReader& xml) {
  OfdDrawing d;
  d.kind = OfdDrawing::Kind::Image;
  d.resource = Attribute(xml, "ResourceID").toString();
  const QRectF boundary = Box(Attribute(xml, "Boundary"));
  // Maps the object's own coordinates through its CTM and then by the Boundary's origin; a missing
  // CTM gives the identity and a missing Boundary no offset.
  d.toPage = Ctm(Attribute(xml, "CTM")) * QTransform::fromTranslate(boundary.x(), boundary.y());
  return d;
}

// A path object with its colours and data, which are its child elements.
OfdDrawing PathObject(QXmlStreamReader& xml) {
  OfdDrawing d;
  const QRectF boundary = Box(Attribute(xml, "Boundary"));
  const QStringView ctm = Attribute(xml, "CTM");
  d.toPage = (ctm.isEmpty() ? QTransform() : Ctm(ctm)) *
             QTransform::fromTranslate(boundary.x(), boundary.y());
  // Fill is off and Stroke on unless the attribute says otherwise; a LineWidth that does not parse
  // becomes 0.
  d.fill = Attribute(xml, "Fill") == u"true";
  d.stroke = Attribute(xml, "Stroke") != u"false";
  if (const QStringView width = Attribute(xml, "LineWidth"); !width.isEmpty())
    d.lineWidth = width.toDouble();
  const bool evenOdd = Attribute(xml, "Rule") == u"Even-Odd";
  // Reads children up to the object's end element, so the caller's reader resumes after the whole
  // PathObject.
  while (xml.readNextStartElement()) {
    if (xml.name() == u"FillColor") {
      d.fillColor = Colour(Attribute(xml, "Value"), d.fillColor);
      xml.skipCurrentElement();
    } else if (xml.name() == u"StrokeColor") {
      d.strokeColor = Colour(Attribute(xml, "Value"), d.strokeColor);
      xml.skipCurrentElement();
    } else if (xml.name() == u"AbbreviatedData") {
      d.path = AbbreviatedPath(xml.readElementText(QXmlStreamReader::SkipChildElements));
    } else {
      xml.skipCurrentElement();
    }
  }
  d.path.setFillRule(evenOdd ? Qt::OddEvenFill : Qt::WindingFill);
  return d;
}

// The objects of one content part; `templates` collects the template pages it draws on.
void ReadContent(OfdArchive& archive, const QString& part, OfdPage& page,
                 std::vector<std::pair<QString, bool>>* templates, Clock::time_point until) {
  const std::optional<QByteArray> bytes = ReadXml(archive, part);
  if (!bytes) return;
  QXmlStreamReader xml(*bytes);
  while (!xml.atEnd() && !page.cutShort) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    const QStringView name = xml.name();
    // A null templates marks a template page's content, whose page box and Template references are
    // then ignored.
    if (name == u"PhysicalBox" && templates) {
      if (const QRectF box = Box(xml.readElementText()); !box.isEmpty()) page.area = box;
    } else if (name == u"Template" && templates) {
      templates->emplace_back(Attribute(xml, "TemplateID").toString(),
                              Attribute(xml, "ZOrder") == u"Foreground");
    } else if (name == u"ImageObject") {
      page.drawings.push_back(ImageObject(xml));
    } else if (name == u"PathObject") {
      page.drawings.push_back(PathObject(xml));
    }
    // The clock is read only while the count is a multiple of 1024, which includes every element
    // before the first drawing; either limit ends the part, keeping what was drawn.
    if (page.drawings.size() >= std::size_t(kMaxDrawingsPerPage) ||
        (page.drawings.size() % 1024 == 0 && Clock::now() > until))
      page.cutShort = true;
  }
}

// The image resources a resource part lists, by ID.
void ReadResources(OfdArchive& archive, const QString& part, OfdDocument& document) {
  const std::optional<QByteArray> bytes = ReadXml(archive, part);
  if (!bytes) return;
  QXmlStreamReader xml(*bytes);
  QString base = part;
  QString id;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == u"Res") {
      // The resources' files are in BaseLoc, a folder beside the resource part.
      const QString loc = Attribute(xml, "BaseLoc").toString();
      // The "/x" stands for a file inside BaseLoc, since ResolveOfdPath drops from's last name:
      // part "Doc_0/DocumentRes.xml" with BaseLoc "Res" gives base "Doc_0/Res/x", and MediaFile
      // "Image_0.png" then resolves to "Doc_0/Res/Image_0.png".
      if (!loc.isEmpty()) base = ResolveOfdPath(part, loc + QStringLiteral("/x")).value_or(part);
    } else if (xml.name() == u"MultiMedia") {
      // Each MediaFile is filed under the ID of the latest MultiMedia before it.
      id = Attribute(xml, "ID").toString();
    } else if (xml.name() == u"MediaFile" && !id.isEmpty()) {
      if (const std::optional<QString> file = ResolveOfdPath(base, xml.readElementText()))
        document.mediaFiles.insert(id, *file);
    }
  }
}

std::optional<QString> FirstDocRoot(OfdArchive& archive) {
  const std::optional<QByteArray> bytes = ReadXml(archive, QStringLiteral("OFD.xml"));
  if (!bytes) return std::nullopt;
  QXmlStreamReader xml(*bytes);
  while (!xml.atEnd()) {
    // Only the first DocRoot is followed; OFD.xml sits at the root, so a relative path resolves
    // from there.
    if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"DocRoot")
      return ResolveOfdPath(QStringLiteral("OFD.xml"), xml.readElementText());
  }
  return std::nullopt;
}

}  // namespace

std::optional<OfdDocument> ReadOfdDocument(OfdArchive& archive) {
  const std::optional<QString> root = FirstDocRoot(archive);
  if (!root) return std::nullopt;
  const std::optional<QByteArray> bytes = ReadXml(archive, *root);
  if (!bytes) return std::nullopt;
  OfdDocument document;
  std::vector<QString> resourceParts;
  QXmlStreamReader xml(*bytes);
  // Set only between PageArea's start and end, so a PhysicalBox elsewhere does not set the
  // document's page area.
  bool inPageArea = false;
  while (!xml.atEnd()) {
    const QXmlStreamReader::TokenType token = xml.readNext();
    if (token == QXmlStreamReader::EndElement && xml.name() == u"PageArea") inPageArea = false;
    if (token != QXmlStreamReader::StartElement) continue;
    const QStringView name = xml.name();
    const auto located = [&] {
      // Template and page entries name their content part in a BaseLoc attribute, relative to the
      // document part's folder.
      return ResolveOfdPath(*root, Attribute(xml, "BaseLoc").toString());
    };
    if (name == u"PageArea") {
      inPageArea = true;
    } else if (name == u"PhysicalBox" && inPageArea) {
      document.pageArea = Box(xml.readElementText());
    } else if (name == u"PublicRes" || name == u"DocumentRes") {
      // Resource parts are collected here and read only after the document part has been scanned.
      if (const auto part = ResolveOfdPath(*root, xml.readElementText()))
        resourceParts.push_back(*part);
    } else if (name == u"TemplatePage") {
      if (const auto part = located())
        document.templates.insert(Attribute(xml, "ID").toString(), *part);
    } else if (name == u"Page" && document.pages.size() < std::size_t(kMaxPages)) {
      if (const auto part = located()) document.pages.push_back(*part);
    }
  }
  for (const QString& part : resourceParts) ReadResources(archive, part, document);
  if (document.pages.empty()) return std::nullopt;
  return document;
}

OfdPage ReadOfdPage(OfdArchive& archive, const OfdDocument& document, const QString& contentPath,
                    Clock::time_point until) {
  OfdPage page;
  page.area = document.pageArea;
  OfdPage own;
  std::vector<std::pair<QString, bool>> templates;  // ID, in front
  ReadContent(archive, contentPath, own, &templates, until);
  // The page's own PhysicalBox replaces the document's common area; an empty one leaves it.
  if (!own.area.isEmpty()) page.area = own.area;
  // A template's own templates are not followed, so no chain of them can loop.
  for (const bool front : {false, true}) {
    // The first pass adds background templates; the second adds the page's own drawings and then
    // foreground templates, so later drawings lie on top.
    if (front) {
      page.drawings.insert(page.drawings.end(), own.drawings.begin(), own.drawings.end());
      page.cutShort = page.cutShort || own.cutShort;
    }
    for (const auto& [id, inFront] : templates) {
      // Templates are matched by TemplateID against the document's TemplatePage IDs; unknown ones
      // are skipped.
      if (inFront != front || !document.templates.contains(id)) continue;
      OfdPage drawn;
      // Each template part is read under its own drawing cap and the same deadline, with no
      // template list of its own.
      ReadContent(archive, document.templates.value(id), drawn, nullptr, until);
      page.drawings.insert(page.drawings.end(), drawn.drawings.begin(), drawn.drawings.end());
      page.cutShort = page.cutShort || drawn.cutShort;
    }
  }
  return page;
}

}  // namespace service::decode
