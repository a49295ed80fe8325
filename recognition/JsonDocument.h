#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>
#include <vector>

namespace recognition {

// One JSON text held as a flat tree: the values in document order, each knowing where its
// subtree ends. Walking it needs no recursion and dropping it frees a few vectors, so a
// reply nested a hundred thousand levels deep costs no stack.
class JsonDocument {
 public:
  enum class Kind : std::uint8_t { Null, False, True, Number, String, Object, Array };
  using Index = std::uint32_t;

  // The text must be exactly one JSON value (RFC 8259) in UTF-8, with nothing but JSON
  // whitespace around it. Numbers are kept as written.
  static std::optional<JsonDocument> Parse(QByteArrayView utf8);

  Index root() const { return 0; }
  Kind kind(Index value) const { return nodes_[value].kind; }

  // The first member of the object with exactly this name.
  std::optional<Index> member(Index object, QByteArrayView name) const;

  // An array's elements, in order.
  std::vector<Index> elements(Index array) const;

  // A string's unescaped UTF-8 bytes, or a number as written.
  QByteArrayView scalarText(Index value) const;

  // Strings in double quotes with a backslash before each inner double quote, numbers as
  // written, containers without spaces.
  QByteArray textForm(Index value) const;

 private:
  friend class JsonDocumentBuilder;

  struct Node {
    Kind kind;
    bool isName;  // an object member's name, always followed by its value
    Index end;    // one past the last node of this value's subtree
    Index textOffset;
    Index textLength;
  };

  QByteArrayView nodeText(const Node& node) const;

  std::vector<Node> nodes_;
  QByteArray text_;  // string and number contents, one after another
};

}  // namespace recognition
