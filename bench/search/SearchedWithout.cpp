/*
 * Runs the service's passes in order on one picture, leaving out one named pass and merging each
 * pass's new codes into the result; ThreadCpuMs reads this thread's processor clock for timing it.
 */
#include "SearchedWithout.h"

#include "picture/Images.h"
#include "search/CodeList.h"
#include "search/Passes.h"

#include <time.h>

#include <cstring>

std::vector<service::Code> SearchedWithout(const QImage& picture, const char* skipped) {
  namespace decode = service::decode;
  decode::SearchPicture search(decode::ToGrey(picture), service::ReadMode::AllCodes);
  decode::Found found;
  bool room = false;
  const auto passes = decode::SearchPasses();
  for (const decode::Pass& pass : passes) {
    if (skipped && std::strcmp(pass.name, skipped) == 0) continue;
    // The first pass always runs; a later one only when mayAdd says it can add to the codes found
    // so far.
    if (&pass != &passes.front() && !pass.mayAdd(search, {found, room})) continue;
    decode::Found more = pass.run(search, found);
    if (more.codes.empty()) continue;
    // Light-on-dark is taken from the first pass that reads anything.
    if (found.codes.empty()) found.lightOnDark = more.lightOnDark;
    decode::AddNewCodes(found.codes, std::move(more.codes));
    room = decode::RoomForMore(search.grey(), found.codes);
  }
  return std::move(found.codes);
}

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}
