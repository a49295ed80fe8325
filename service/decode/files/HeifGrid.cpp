#include "PageReaders.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

// The few boxes of a HEIF file that say how large its primary picture is drawn, read in
// bounds before the file is handed to libheif: a grid picture of thousands of tiles takes
// seconds to read whole, and its size is known from a dozen bytes.
namespace service::decode {
namespace {

class Bytes {
 public:
  explicit Bytes(std::string_view data) : data_(data) {}
  bool has(std::size_t n) const { return ok_ && data_.size() - at_ >= n; }
  std::uint64_t number(std::size_t width) {
    if (!has(width)) {
      ok_ = false;
      return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = value << 8 | std::uint8_t(data_[at_++]);
    return value;
  }
  std::string_view take(std::size_t n) {
    if (!has(n)) {
      ok_ = false;
      return {};
    }
    at_ += n;
    return data_.substr(at_ - n, n);
  }
  bool ok() const { return ok_; }
  bool atEnd() const { return !ok_ || at_ >= data_.size(); }

 private:
  std::string_view data_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

struct Box {
  std::string_view type;
  std::string_view content;
};

// The next box; an empty type at the end or where the box does not fit.
Box NextBox(Bytes& in) {
  std::uint64_t size = in.number(4);
  const std::string_view type = in.take(4);
  std::uint64_t header = 8;
  if (size == 1) {
    size = in.number(8);
    header = 16;
  }
  if (!in.ok() || size < header) return {};
  const std::string_view content = in.take(std::size_t(size - header));
  return {in.ok() ? type : std::string_view(), content};
}

struct Meta {
  std::uint64_t primary = 0;
  std::string_view primaryType;
  std::string_view idat;
  // Where the primary item's data is: in idat (construction method 1) or in the file.
  int method = -1;
  std::uint64_t offset = 0, length = 0;
};

void ReadItemTypes(std::string_view content, Meta& meta) {
  Bytes in(content);
  const auto version = in.number(1);
  in.take(3);
  in.number(version == 0 ? 2 : 4);
  while (!in.atEnd()) {
    const Box infe = NextBox(in);
    if (infe.type != "infe") return;
    Bytes entry(infe.content);
    const auto v = entry.number(1);
    entry.take(3);
    if (v < 2) continue;
    const std::uint64_t id = entry.number(v == 2 ? 2 : 4);
    entry.number(2);  // protection index
    const std::string_view type = entry.take(4);
    if (entry.ok() && id == meta.primary) meta.primaryType = type;
  }
}

void ReadLocations(std::string_view content, Meta& meta) {
  Bytes in(content);
  const auto version = in.number(1);
  in.take(3);
  const auto sizes = in.number(1), more = in.number(1);
  const std::size_t offsetSize = sizes >> 4, lengthSize = sizes & 15, baseSize = more >> 4;
  const std::size_t indexSize = version == 1 || version == 2 ? more & 15 : 0;
  const std::uint64_t items = in.number(version < 2 ? 2 : 4);
  for (std::uint64_t i = 0; i < items && in.ok(); ++i) {
    const std::uint64_t id = in.number(version < 2 ? 2 : 4);
    const int method = version == 1 || version == 2 ? int(in.number(2) & 15) : 0;
    in.number(2);  // data reference
    const std::uint64_t base = in.number(baseSize);
    const std::uint64_t extents = in.number(2);
    for (std::uint64_t e = 0; e < extents && in.ok(); ++e) {
      in.number(indexSize);
      const std::uint64_t offset = in.number(offsetSize), length = in.number(lengthSize);
      if (id == meta.primary && e == 0) {
        meta.method = method;
        meta.offset = base + offset;
        meta.length = length;
      }
    }
  }
}

std::optional<Meta> ReadMeta(std::string_view file) {
  Bytes top(file);
  while (!top.atEnd()) {
    const Box box = NextBox(top);
    if (box.type.empty()) return std::nullopt;
    if (box.type != "meta") continue;
    Meta meta;
    Bytes in(box.content);
    in.take(4);
    std::string_view types, locations;
    while (!in.atEnd()) {
      const Box child = NextBox(in);
      if (child.type == "pitm") {
        Bytes pitm(child.content);
        const auto version = pitm.number(1);
        pitm.take(3);
        meta.primary = pitm.number(version == 0 ? 2 : 4);
      } else if (child.type == "iinf") {
        types = child.content;
      } else if (child.type == "iloc") {
        locations = child.content;
      } else if (child.type == "idat") {
        meta.idat = child.content;
      } else if (child.type.empty()) {
        break;
      }
    }
    ReadItemTypes(types, meta);
    ReadLocations(locations, meta);
    return meta;
  }
  return std::nullopt;
}

}  // namespace

std::optional<QSize> DeclaredGridSize(const QByteArray& bytes) {
  const std::string_view file(bytes.constData(), std::size_t(bytes.size()));
  const std::optional<Meta> meta = ReadMeta(file);
  if (!meta || meta->primaryType != "grid" || meta->method < 0) return std::nullopt;
  const std::string_view source = meta->method == 1 ? meta->idat : file;
  if (meta->offset > source.size() || meta->length > source.size() - meta->offset)
    return std::nullopt;
  Bytes grid(source.substr(std::size_t(meta->offset), std::size_t(meta->length)));
  grid.number(1);  // version
  const std::size_t width = grid.number(1) & 1 ? 4 : 2;
  grid.number(2);  // rows and columns, each less one
  const std::uint64_t w = grid.number(width), h = grid.number(width);
  if (!grid.ok()) return std::nullopt;
  // Beyond an int, it is more than any limit allows.
  constexpr std::uint64_t kMost = 1u << 30;
  return QSize(int(std::min(w, kMost)), int(std::min(h, kMost)));
}

}  // namespace service::decode
