#pragma once

#include "PageSource.h"

#include <QByteArray>
#include <QSize>

#include <memory>
#include <optional>
#include <vector>

// The readers behind OpenPages, one per kind of file; each null where the bytes are not its
// kind.
namespace service::decode {

bool LooksLikePdf(const QByteArray& bytes);
std::unique_ptr<PageSource> OpenPdf(const QByteArray& bytes, const PictureLimits& limits);
// A tiny file of each kind, which reading once brings up all that its reader loads.
QByteArray TinyPdf();

bool LooksLikeHeif(const QByteArray& bytes);
std::unique_ptr<PageSource> OpenHeif(const QByteArray& bytes, const PictureLimits& limits);
void InitHeif();
// The size a HEIF file's primary picture is drawn at where it is a grid of tiles, from the
// grid's own few bytes; nothing for any other file.
std::optional<QSize> DeclaredGridSize(const QByteArray& bytes);
std::vector<QByteArray> TinyHeifFiles();

// An OFD document (a zip of XML parts): its pages' images, and each page drawn whole.
std::unique_ptr<PageSource> OpenOfd(const QByteArray& bytes, const PictureLimits& limits);
QByteArray TinyOfd();

// A TIFF of several pages or an animated GIF.
std::unique_ptr<PageSource> OpenQtFrames(const QByteArray& bytes, const PictureLimits& limits);
std::vector<QByteArray> TinyQtFrameFiles();

}  // namespace service::decode
