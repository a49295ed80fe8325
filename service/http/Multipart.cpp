#include "Multipart.h"

#include <algorithm>

namespace service {

std::optional<std::string> FormDataBoundary(std::string_view contentType) {
  const HeaderValue type = ParseHeaderValue(contentType);
  if (type.token != "multipart/form-data") return std::nullopt;
  const std::string* boundary = type.parameter("boundary");
  // RFC 2046: 1 to 70 characters.
  if (!boundary || boundary->empty() || boundary->size() > 70) return std::nullopt;
  return *boundary;
}

namespace {

// A form's own lines stay small beside its file: parsed headers cost many times their bytes.
constexpr std::size_t kMaxPartHeadBytes = 8 * 1024;
constexpr std::size_t kMaxParts = 64;

}  // namespace

std::optional<std::vector<Part>> ParseMultipart(std::string_view body, std::string_view boundary) {
  if (boundary.empty()) return std::nullopt;
  const std::string dashBoundary = "--" + std::string(boundary);
  const std::string delimiter = "\r\n" + dashBoundary;

  // The first boundary may open the body or follow a preamble.
  size_t pos;
  if (body.substr(0, dashBoundary.size()) == dashBoundary) {
    pos = dashBoundary.size();
  } else {
    const size_t found = body.find(delimiter);
    if (found == std::string_view::npos) return std::nullopt;
    pos = found + delimiter.size();
  }

  std::vector<Part> parts;
  for (;;) {
    // After a boundary: "--" closes the body; otherwise padding and a line break.
    if (body.substr(pos, 2) == "--") return parts;
    while (pos < body.size() && IsSpace(body[pos])) ++pos;
    if (body.substr(pos, 2) != "\r\n") return std::nullopt;
    pos += 2;

    if (parts.size() == kMaxParts) return std::nullopt;
    Part part;
    const size_t headEnd = std::min(body.size(), pos + kMaxPartHeadBytes);
    for (;;) {
      const size_t eol = body.substr(0, headEnd).find("\r\n", pos);
      if (eol == std::string_view::npos) return std::nullopt;
      const std::string_view line = body.substr(pos, eol - pos);
      pos = eol + 2;
      if (line.empty()) break;
      if (IsSpace(line.front()) && !part.headers.empty()) {  // folded line
        part.headers.back().second += ' ';
        part.headers.back().second += Trim(line);
        continue;
      }
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0) return std::nullopt;
      part.headers.emplace_back(ToLower(Trim(line.substr(0, colon))),
                                std::string(Trim(line.substr(colon + 1))));
    }

    const size_t next = body.find(delimiter, pos);
    if (next == std::string_view::npos) return std::nullopt;
    part.content = body.substr(pos, next - pos);
    parts.push_back(std::move(part));
    pos = next + delimiter.size();
  }
}

std::optional<std::string_view> FindFormField(const std::vector<Part>& parts,
                                              std::string_view name) {
  for (const Part& part : parts) {
    const std::string* disposition = FindHeader(part.headers, "content-disposition");
    if (!disposition) continue;
    const HeaderValue value = ParseHeaderValue(*disposition);
    const std::string* partName = value.parameter("name");
    if (value.token == "form-data" && partName && *partName == name) return part.content;
  }
  return std::nullopt;
}

}  // namespace service
