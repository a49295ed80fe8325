#include "OfdSamples.h"

#include "FormatSamples.h"

#include <zip.h>

#include <memory>

namespace {

struct ZipDiscard {
  void operator()(zip_t* zip) const { zip_discard(zip); }
};

const QByteArray kOfdHead = R"(<?xml version="1.0" encoding="UTF-8"?>)";

}  // namespace

QByteArray ZipArchive(const std::map<QString, QByteArray>& parts) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(out);  // read back after the archive is closed
  std::unique_ptr<zip_t, ZipDiscard> zip(zip_open_from_source(out, ZIP_TRUNCATE, &error));
  zip_error_fini(&error);
  if (!zip) return {};
  for (const auto& [name, data] : parts) {
    zip_source_t* part =
        zip_source_buffer(zip.get(), data.constData(), zip_uint64_t(data.size()), 0);
    zip_file_add(zip.get(), name.toUtf8().constData(), part, ZIP_FL_ENC_UTF_8);
  }
  if (zip_close(zip.get()) != 0) return {};
  zip.release();  // closed
  QByteArray bytes;
  if (zip_source_open(out) == 0) {
    zip_source_seek(out, 0, SEEK_END);
    bytes.resize(qsizetype(zip_source_tell(out)));
    zip_source_seek(out, 0, SEEK_SET);
    zip_source_read(out, bytes.data(), zip_uint64_t(bytes.size()));
    zip_source_close(out);
  }
  zip_source_free(out);
  return bytes;
}

QByteArray OfdRootXml(const QByteArray& docRoot) {
  return kOfdHead +
         R"(<ofd:OFD xmlns:ofd="http://www.ofdspec.org/2016" Version="1.0" DocType="OFD">)"
         R"(<ofd:DocBody><ofd:DocInfo><ofd:DocID>1</ofd:DocID></ofd:DocInfo><ofd:DocRoot>)" +
         docRoot + "</ofd:DocRoot></ofd:DocBody></ofd:OFD>";
}

// Document.xml of an A5 landscape invoice: its pages, a template page and the public
// resources.
QByteArray OfdDocumentXml(int pages, bool withTemplate) {
  QByteArray xml = kOfdHead +
                   R"(<ofd:Document xmlns:ofd="http://www.ofdspec.org/2016"><ofd:CommonData>)"
                   R"(<ofd:PageArea><ofd:PhysicalBox>0 0 210 140</ofd:PhysicalBox></ofd:PageArea>)"
                   R"(<ofd:PublicRes>PublicRes.xml</ofd:PublicRes>)";
  if (withTemplate) xml += R"(<ofd:TemplatePage ID="9" BaseLoc="Tpls/Tpl_0/Content.xml"/>)";
  xml += "</ofd:CommonData><ofd:Pages>";
  for (int i = 0; i < pages; ++i)
    xml += QByteArray(R"(<ofd:Page ID=")") + QByteArray::number(i + 1) +
           R"(" BaseLoc="Pages/Page_)" + QByteArray::number(i) + R"(/Content.xml"/>)";
  return xml + "</ofd:Pages></ofd:Document>";
}

QByteArray OfdPublicRes() {
  return kOfdHead +
         R"(<ofd:Res xmlns:ofd="http://www.ofdspec.org/2016" BaseLoc="Res">)"
         R"(<ofd:MultiMedias><ofd:MultiMedia ID="5" Type="Image">)"
         R"(<ofd:MediaFile>image_5.png</ofd:MediaFile></ofd:MultiMedia></ofd:MultiMedias>)"
         R"(</ofd:Res>)";
}

QByteArray OfdPageXml(const QByteArray& objects, const QByteArray& before) {
  return kOfdHead + R"(<ofd:Page xmlns:ofd="http://www.ofdspec.org/2016">)" + before +
         R"(<ofd:Content><ofd:Layer ID="2">)" + objects + "</ofd:Layer></ofd:Content></ofd:Page>";
}

const QByteArray kOfdImageObject =
    R"(<ofd:ImageObject ID="7" ResourceID="5" Boundary="160 10 25 25" CTM="25 0 0 25 0 0"/>)";

// The code drawn as one filled path of its dark modules, 0.8 mm each.
QByteArray OfdPathObject(const QImage& modules) {
  QByteArray data;
  for (int y = 0; y < modules.height(); ++y)
    for (int x = 0; x < modules.width(); ++x)
      if (qGray(modules.pixel(x, y)) < 128)
        data += QStringLiteral("M %1 %2 L %3 %2 L %3 %4 L %1 %4 C ")
                    .arg(x)
                    .arg(y)
                    .arg(x + 1)
                    .arg(y + 1)
                    .toLatin1();
  const double width = modules.width() * 0.8;
  return QStringLiteral(R"(<ofd:PathObject ID="8" Boundary="160 10 %1 %1" CTM="0.8 0 0 0.8 0 0" )"
                        R"(Fill="true" Stroke="false"><ofd:FillColor Value="0 0 0"/>)")
             .arg(width)
             .toLatin1() +
         "<ofd:AbbreviatedData>" + data + "</ofd:AbbreviatedData></ofd:PathObject>";
}

std::map<QString, QByteArray> OfdInvoice(const QString& text, const QByteArray& page) {
  return {{"OFD.xml", OfdRootXml("Doc_0/Document.xml")},
          {"Doc_0/Document.xml", OfdDocumentXml(1, false)},
          {"Doc_0/PublicRes.xml", OfdPublicRes()},
          {"Doc_0/Res/image_5.png", EncodeImage(QrPicture(text, 4), "PNG")},
          {"Doc_0/Pages/Page_0/Content.xml", page}};
}
