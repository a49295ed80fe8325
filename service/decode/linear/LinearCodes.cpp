#include "LinearCodes.h"

#include "DXFilmEdge.h"
#include "DataBarLimited.h"
#include "Rows.h"
#include "Telepen.h"

#include <utility>

namespace service::decode::linear {

namespace {

std::vector<Code> ReadAlongRows(const QImage& grey) {
  std::vector<RowRead> telepen, dataBarLimited, dxFilmEdge;
  for (int y : RowsToScan(grey.height())) {
    const Row forward = ScanRow(grey, y);
    for (const Row& row : {forward, forward.reversed()}) {
      ReadTelepenInRow(row, telepen);
      ReadDataBarLimitedInRow(row, dataBarLimited);
      ReadDXFilmEdgeInRow(grey, row, dxFilmEdge);
    }
  }
  std::vector<Code> codes = Confirmed(telepen, kTelepenFormat, kTelepenReadsNeeded);
  for (std::vector<Code> more :
       {Confirmed(dataBarLimited, kDataBarLimitedFormat, kDataBarLimitedReadsNeeded),
        Confirmed(dxFilmEdge, kDXFilmEdgeFormat, kDXFilmEdgeReadsNeeded)})
    codes.insert(codes.end(), more.begin(), more.end());
  return codes;
}

QImage Transposed(const QImage& grey) {
  QImage out(grey.height(), grey.width(), QImage::Format_Grayscale8);
  if (out.isNull()) return out;
  for (int y = 0; y < grey.height(); ++y) {
    const uchar* line = grey.constScanLine(y);
    for (int x = 0; x < grey.width(); ++x) out.scanLine(x)[y] = line[x];
  }
  return out;
}

}  // namespace

std::vector<Code> ReadLinearCodes(const QImage& picture) {
  const QImage grey = GreyPlane(picture);
  std::vector<Code> codes = ReadAlongRows(grey);
  // Symbols standing on end, their bars along the rows, read along the columns: the picture
  // mirrored across its diagonal, and each corner mirrored back, which reverses their turn.
  for (Code& code : ReadAlongRows(Transposed(grey))) {
    for (Point& p : code.position) std::swap(p.x, p.y);
    std::swap(code.position[1], code.position[3]);
    codes.push_back(std::move(code));
  }
  return codes;
}

}  // namespace service::decode::linear
