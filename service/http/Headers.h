#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace service {

// Lower-case names, values as they stand.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

std::string ToLower(std::string_view s);

// Spaces and tabs, the white space within header lines.
bool IsSpace(char c);
std::string_view Trim(std::string_view s);

// The value of the first header of that (lower-case) name.
const std::string* FindHeader(const HeaderList& headers, std::string_view name);

// A header value such as `form-data; name="upload"; filename="a.png"`: the leading token
// (lower-cased) and its parameters (names lower-cased, quoted values unquoted).
struct HeaderValue {
  std::string token;
  std::vector<std::pair<std::string, std::string>> parameters;
  const std::string* parameter(std::string_view name) const;
};
HeaderValue ParseHeaderValue(std::string_view value);

}  // namespace service
