#pragma once

#include "Clock.h"
#include "OfdArchive.h"

#include <QColor>
#include <QHash>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QTransform>

#include <optional>
#include <vector>

// The parts of an OFD document the search needs: its pages, what each draws, and the images
// they draw. Lengths are in the document's millimetres, from the page's top left.
namespace service::decode {

struct OfdDocument {
  QRectF pageArea;                     // the pages' box where a page names none
  std::vector<QString> pages;          // each page's content part
  QHash<QString, QString> templates;   // template page ID → its content part
  QHash<QString, QString> mediaFiles;  // resource ID → the image's part
};

// The document the archive's OFD.xml names first; nothing where it names none that reads.
std::optional<OfdDocument> ReadOfdDocument(OfdArchive& archive);

// One thing a page draws, in the order it draws them.
struct OfdDrawing {
  enum class Kind { Image, Path } kind = Kind::Path;
  QString resource;   // an image's resource ID
  QTransform toPage;  // an image's unit square, or a path's own space, to the page
  QPainterPath path;  // a path, in its own space
  bool fill = false;
  bool stroke = true;
  double lineWidth = 0.353;
  QColor fillColor = Qt::black;
  QColor strokeColor = Qt::black;
};

struct OfdPage {
  QRectF area;
  std::vector<OfdDrawing> drawings;  // templates behind, the page, templates in front
  bool cutShort = false;             // too many objects, or the time ran out
};

// The page whose content is the part `contentPath`, with the template pages it draws on.
OfdPage ReadOfdPage(OfdArchive& archive, const OfdDocument& document, const QString& contentPath,
                    Clock::time_point until);

}  // namespace service::decode
