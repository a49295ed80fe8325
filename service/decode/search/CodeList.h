#pragma once

#include "Decode.h"

#include <vector>

// The search's list of codes: what is new, what is one code read twice, in what order.
namespace service::decode {

// Adds the codes not already in the list: a code counts as known where one of the same
// format and text covers its centre.
void AddNewCodes(std::vector<Code>& codes, std::vector<Code> found);

// ZXing reports an EAN/UPC symbol with an add-on a second time without it: the reading
// without the add-on goes where the one with it covers the same place.
void DropReadingsWithoutAddOn(std::vector<Code>& codes);

// The parts of a message spread over several symbols (structured append) become one code
// where every part is in the picture; parts of an incomplete message stay as they are.
void MergeSequences(std::vector<Code>& codes);

// Top to bottom in rows, left to right within a row; codes whose vertical centre lies
// within the first code of a row belong to that row.
void SortInReadingOrder(std::vector<Code>& codes);

}  // namespace service::decode
