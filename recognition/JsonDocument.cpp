#include "JsonDocument.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <limits>

namespace recognition {

// Receives the reader's events and appends nodes; open containers wait on an explicit stack.
class JsonDocumentBuilder {
 public:
  using Ch = char;
  using Kind = JsonDocument::Kind;
  using Index = JsonDocument::Index;

  explicit JsonDocumentBuilder(JsonDocument& document) : doc_(document) {}

  bool Null() { return Add(Kind::Null); }
  bool Bool(bool value) { return Add(value ? Kind::True : Kind::False); }
  // With numbers parsed as strings only RawNumber is called; the rest satisfy the concept.
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(std::int64_t) { return false; }
  bool Uint64(std::uint64_t) { return false; }
  bool Double(double) { return false; }
  bool RawNumber(const Ch* str, rapidjson::SizeType length, bool) {
    return Add(Kind::Number, false, str, length);
  }
  bool String(const Ch* str, rapidjson::SizeType length, bool) {
    return Add(Kind::String, false, str, length);
  }
  bool Key(const Ch* str, rapidjson::SizeType length, bool) {
    return Add(Kind::String, true, str, length);
  }
  bool StartObject() { return Open(Kind::Object); }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() { return Open(Kind::Array); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

 private:
  Index NextIndex() const { return static_cast<Index>(doc_.nodes_.size()); }

  bool Add(Kind kind, bool isName = false, const Ch* str = nullptr,
           rapidjson::SizeType length = 0) {
    const auto offset = static_cast<Index>(doc_.text_.size());
    if (length > 0) doc_.text_.append(str, length);
    doc_.nodes_.push_back({kind, isName, NextIndex() + 1, offset, length});
    return true;
  }

  bool Open(Kind kind) {
    open_.push_back(NextIndex());
    return Add(kind);
  }

  bool Close() {
    doc_.nodes_[open_.back()].end = NextIndex();
    open_.pop_back();
    return true;
  }

  JsonDocument& doc_;
  std::vector<Index> open_;
};

std::optional<JsonDocument> JsonDocument::Parse(QByteArrayView utf8) {
  // Offsets are 32-bit; replies are capped far below this.
  if (utf8.size() >= std::numeric_limits<Index>::max()) return std::nullopt;

  JsonDocument document;
  JsonDocumentBuilder builder(document);
  rapidjson::MemoryStream stream(utf8.data(), static_cast<std::size_t>(utf8.size()));
  rapidjson::Reader reader;
  // No kParseStopWhenDoneFlag: anything after the value is an error.
  constexpr unsigned kFlags = rapidjson::kParseIterativeFlag |
                              rapidjson::kParseNumbersAsStringsFlag |
                              rapidjson::kParseValidateEncodingFlag;
  if (reader.Parse<kFlags>(stream, builder).IsError()) return std::nullopt;
  // The reader takes a NUL byte for the end of the text; the text must really end there.
  if (stream.Tell() != static_cast<std::size_t>(utf8.size())) return std::nullopt;
  return document;
}

QByteArrayView JsonDocument::nodeText(const Node& node) const {
  return QByteArrayView(text_.constData() + node.textOffset, node.textLength);
}

QByteArrayView JsonDocument::scalarText(Index value) const {
  return nodeText(nodes_[value]);
}

std::vector<JsonDocument::Index> JsonDocument::elements(Index array) const {
  std::vector<Index> found;
  if (nodes_[array].kind != Kind::Array) return found;
  for (Index i = array + 1; i < nodes_[array].end; i = nodes_[i].end) found.push_back(i);
  return found;
}

std::optional<JsonDocument::Index> JsonDocument::member(Index object, QByteArrayView name) const {
  if (nodes_[object].kind != Kind::Object) return std::nullopt;
  for (Index i = object + 1; i < nodes_[object].end; i = nodes_[i + 1].end) {
    if (nodeText(nodes_[i]) == name) return i + 1;
  }
  return std::nullopt;
}

QByteArray JsonDocument::textForm(Index value) const {
  struct Open {
    Index end;
    char close;
    bool hasElement;
  };
  std::vector<Open> open;
  QByteArray out;
  bool afterName = false;

  for (Index i = value; i < nodes_[value].end; ++i) {
    while (!open.empty() && open.back().end == i) {
      out += open.back().close;
      open.pop_back();
    }
    if (!open.empty()) {
      if (afterName) {
        afterName = false;
      } else {
        if (open.back().hasElement) out += ',';
        open.back().hasElement = true;
      }
    }
    const Node& node = nodes_[i];
    switch (node.kind) {
      case Kind::Null:
        out += "null";
        break;
      case Kind::False:
        out += "false";
        break;
      case Kind::True:
        out += "true";
        break;
      case Kind::Number:
        out += nodeText(node);
        break;
      case Kind::String: {
        out += '"';
        for (const char c : nodeText(node)) {
          if (c == '"') out += '\\';
          out += c;
        }
        out += '"';
        if (node.isName) {
          out += ':';
          afterName = true;
        }
        break;
      }
      case Kind::Object:
        out += '{';
        open.push_back({node.end, '}', false});
        break;
      case Kind::Array:
        out += '[';
        open.push_back({node.end, ']', false});
        break;
    }
  }
  while (!open.empty()) {
    out += open.back().close;
    open.pop_back();
  }
  return out;
}

}  // namespace recognition
