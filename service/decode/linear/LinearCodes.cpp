#include "LinearCodes.h"

#include "DXFilmEdge.h"
#include "DataBarLimited.h"
#include "Rows.h"
#include "Telepen.h"

namespace service::decode::linear {

std::vector<Code> ReadLinearCodes(const QImage& picture) {
  const QImage grey = GreyPlane(picture);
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

}  // namespace service::decode::linear
