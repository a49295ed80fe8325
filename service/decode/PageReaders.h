#pragma once

#include "PageSource.h"

#include <QByteArray>

#include <memory>

// The readers behind OpenPages, one per kind of file; each null where the bytes are not its
// kind.
namespace service::decode {

bool LooksLikePdf(const QByteArray& bytes);
std::unique_ptr<PageSource> OpenPdf(const QByteArray& bytes, const PictureLimits& limits);
void PreloadPdf();

bool LooksLikeHeif(const QByteArray& bytes);
std::unique_ptr<PageSource> OpenHeif(const QByteArray& bytes, const PictureLimits& limits);
void PreloadHeif();

// A TIFF of several pages or an animated GIF.
std::unique_ptr<PageSource> OpenQtFrames(const QByteArray& bytes, const PictureLimits& limits);

}  // namespace service::decode
