#pragma once

// OFD documents (a zip of XML parts) written part by part, as e-invoices arrive in.

#include <QByteArray>
#include <QImage>
#include <QString>

#include <map>

// The parts, by name, as one deflated zip archive.
QByteArray ZipArchive(const std::map<QString, QByteArray>& parts);

// OFD.xml naming the document at `docRoot`.
QByteArray OfdRootXml(const QByteArray& docRoot);
// Document.xml of A5 landscape pages Pages/Page_<i>/Content.xml, the public resources, and
// with `withTemplate` a template page of ID 9 at Tpls/Tpl_0/Content.xml.
QByteArray OfdDocumentXml(int pages, bool withTemplate);
// The public resources: resource 5, the image Res/image_5.png.
QByteArray OfdPublicRes();
// A page's content part: `before` its template references, `objects` in its one layer.
QByteArray OfdPageXml(const QByteArray& objects, const QByteArray& before = {});

// Resource 5 drawn 25 mm wide, 160 mm from the left and 10 mm from the top.
extern const QByteArray kOfdImageObject;
// The dark modules of `modules` (a pixel a module) as one filled path, 0.8 mm a module, at
// the same place.
QByteArray OfdPathObject(const QImage& modules);

// The parts of a one-page invoice whose content part is `page`, resource 5 a QR code of
// `text`.
std::map<QString, QByteArray> OfdInvoice(const QString& text, const QByteArray& page);
