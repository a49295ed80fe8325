#pragma once

#include <QImage>
#include <QString>

#include <optional>

class QMimeData;

namespace velmarin {

// An existing regular file, readable, whose name matches one of the types the decoding
// service reads (the picture dialog's ten, and WebP, TIFF, HEIC, AVIF and PDF).
// Such a path is only ever read as the picture to upload.
bool IsPictureFile(const QString& path);

// Why the path is no such picture file, in the user's words; empty when it is one.
QString WhyNoPictureFile(const QString& path);

// Why the window does not take a file handed to it ("open with", a second start): no picture
// file, or larger than an upload may be. Empty when it takes it. Nothing is opened to tell.
QString WhyNotTaken(const QString& path);

// A picture that the clipboard or a drop offers: the path of a picture file, or else image data
// (a screenshot) that still has to be written to a file.
struct OfferedPicture {
  QString path;
  QImage image;
};

// In this order: a local picture file in the URL list (a file copied or dragged in a file
// manager), image data, text that is the absolute path or file URL of a picture file. Remote
// URLs are never fetched.
std::optional<OfferedPicture> PictureOffer(const QMimeData* mime);

// The same question without decoding image data, for a drag passing over the window.
bool OffersPicture(const QMimeData* mime);

}  // namespace velmarin
