#include "CodeJson.h"

#include "ParsedContent.h"

#include <QJsonDocument>

namespace service {

void WriteString(JsonWriter& w, const std::string& s) {
  w.String(s.data(), rapidjson::SizeType(s.size()));
}

void WriteString(JsonWriter& w, const QString& s) {
  WriteString(w, s.toStdString());
}

namespace {

// A part says which one of how many; the message merged from every part, how many.
void WriteSequence(JsonWriter& w, const SequencePart& sequence) {
  w.Key("sequence");
  w.StartObject();
  if (sequence.index >= 0) {
    w.Key("index");
    w.Int(sequence.index + 1);
  }
  w.Key("count");
  w.Int(sequence.count);
  if (!sequence.id.isEmpty()) {
    w.Key("id");
    WriteString(w, sequence.id);
  }
  w.EndObject();
}

void WritePosition(JsonWriter& w, const Code& c) {
  w.Key("position");
  w.StartArray();
  for (const Point& p : c.position) {
    w.StartObject();
    w.Key("x");
    w.Int(p.x);
    w.Key("y");
    w.Int(p.y);
    w.EndObject();
  }
  w.EndArray();
}

}  // namespace

void WriteCodeMembers(JsonWriter& w, const Code& c) {
  w.Key("format");
  WriteString(w, c.format);
  w.Key("text");
  WriteString(w, c.text);
  // The text of bytes no character set reads holds U+FFFD: these are the bytes themselves.
  w.Key("bytes");
  WriteString(w, c.bytes.toBase64().toStdString());
  if (c.page > 0) {
    w.Key("page");
    w.Int(c.page);
  }
  if (!c.symbologyIdentifier.isEmpty()) {
    w.Key("symbologyIdentifier");
    WriteString(w, c.symbologyIdentifier);
  }
  if (!c.hri.isEmpty()) {
    w.Key("hri");
    WriteString(w, c.hri);
  }
  if (c.eci >= 0) {
    w.Key("eci");
    w.Int(c.eci);
  }
  if (c.sequence.count >= 0) WriteSequence(w, c.sequence);
  WritePosition(w, c);
  if (const auto parsed = ParsedContent(c.text, c.format)) {
    w.Key("parsed");
    const QByteArray json = QJsonDocument(*parsed).toJson(QJsonDocument::Compact);
    w.RawValue(json.constData(), rapidjson::SizeType(json.size()), rapidjson::kObjectType);
  }
}

std::string CodeJson(const Code& code, const QString& path) {
  rapidjson::StringBuffer out;
  JsonWriter w(out);
  w.StartObject();
  w.Key("path");
  WriteString(w, path);
  WriteCodeMembers(w, code);
  w.EndObject();
  return {out.GetString(), out.GetSize()};
}

}  // namespace service
