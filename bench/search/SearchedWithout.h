#pragma once

#include "Decode.h"

#include <QImage>

#include <vector>

// The search of a picture as the service runs it, pass by pass, leaving out the pass named
// `skipped` (none where null), then the band search for matrix codes away from the middle:
// a reader's pass measured against the search without it.
std::vector<service::Code> SearchedWithout(const QImage& picture, const char* skipped);

// Processor time of this thread: on a shared machine it counts the work, not the wait.
double ThreadCpuMs();
