// ZXing-C++ 1.4 alone, as Debian ships it: reads the binary PGM pictures named on standard
// input (one path a line) with tryHarder and tryRotate, every format, add-ons read, and
// prints one JSON line per picture: {"path": ..., "codes": [{"format": ..., "text": ...}]}.
// Built by photo-bench.py: g++ -std=c++20 -O2 zxing14.cpp -lZXing
#include <ZXing/ReadBarcode.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

std::string Json(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += char(c);
    }
  }
  return out + '"';
}

// A binary PGM of 8-bit samples; empty where it is none.
bool ReadPgm(const std::string& path, int& width, int& height, std::vector<unsigned char>& pixels) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int most = 0;
  in >> magic >> width >> height >> most;
  in.get();
  if (magic != "P5" || width <= 0 || height <= 0 || most != 255) return false;
  pixels.resize(std::size_t(width) * std::size_t(height));
  in.read(reinterpret_cast<char*>(pixels.data()), std::streamsize(pixels.size()));
  return bool(in);
}

}  // namespace

int main() {
  const auto hints = ZXing::DecodeHints()
                         .setFormats(ZXing::BarcodeFormat::Any)
                         .setTryHarder(true)
                         .setTryRotate(true)
                         .setEanAddOnSymbol(ZXing::EanAddOnSymbol::Read)
                         .setReturnCodabarStartEnd(true);
  for (std::string path; std::getline(std::cin, path);) {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
    std::string codes;
    if (ReadPgm(path, width, height, pixels)) {
      const ZXing::ImageView view(pixels.data(), width, height, ZXing::ImageFormat::Lum);
      for (const ZXing::Result& r : ZXing::ReadBarcodes(view, hints)) {
        if (!r.isValid()) continue;
        if (!codes.empty()) codes += ',';
        codes += "{\"format\":" + Json(ZXing::ToString(r.format())) +
                 ",\"text\":" + Json(r.text()) + '}';
      }
    }
    std::cout << "{\"path\":" << Json(path) << ",\"codes\":[" << codes << "]}" << std::endl;
  }
}
