#include "Headers.h"

#include <algorithm>

namespace service {

bool IsSpace(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

const std::string* FindHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (key == name) return &value;
  return nullptr;
}

const std::string* HeaderValue::parameter(std::string_view name) const {
  for (const auto& [key, value] : parameters)
    if (key == name) return &value;
  return nullptr;
}

HeaderValue ParseHeaderValue(std::string_view value) {
  HeaderValue result;
  size_t i = 0;
  const auto endOfToken = [&](size_t from) {
    while (from < value.size() && value[from] != ';') ++from;
    return from;
  };
  size_t end = endOfToken(0);
  result.token = ToLower(Trim(value.substr(0, end)));
  i = end;
  while (i < value.size()) {
    ++i;  // the ';'
    while (i < value.size() && IsSpace(value[i])) ++i;
    size_t eq = i;
    while (eq < value.size() && value[eq] != '=' && value[eq] != ';') ++eq;
    std::string name = ToLower(Trim(value.substr(i, eq - i)));
    std::string parameterValue;
    i = eq;
    if (i < value.size() && value[i] == '=') {
      ++i;
      while (i < value.size() && IsSpace(value[i])) ++i;
      if (i < value.size() && value[i] == '"') {
        ++i;
        while (i < value.size() && value[i] != '"') {
          // Browsers write a quote in a file name as %22, others as \".
          if (value[i] == '\\' && i + 1 < value.size()) ++i;
          parameterValue += value[i++];
        }
        if (i < value.size()) ++i;  // closing quote
        i = endOfToken(i);
      } else {
        const size_t stop = endOfToken(i);
        parameterValue = std::string(Trim(value.substr(i, stop - i)));
        i = stop;
      }
    }
    if (!name.empty()) result.parameters.emplace_back(std::move(name), std::move(parameterValue));
  }
  return result;
}

}  // namespace service
