#pragma once

#include <QImage>
#include <QRandomGenerator>

#include <span>

// What a camera or a printer does to a generated symbol before a reader sees it.
struct Harm {
  const char* name;
  double module = 4;     // pixels a module
  double angle = 0;      // degrees
  double shrink = 0;     // the far end this much shorter: seen at an angle
  double blur = 0;       // Gaussian sigma in modules
  double noise = 0;      // Gaussian sigma in grey levels
  bool printed = false;  // low contrast, uneven light, grain: a print photographed
};

// The harms every read-rate table of the benchmarks has a row for.
std::span<const Harm> CommonHarms();

// A Gaussian blur of `sigma` pixels.
void Blur(QImage& grey, double sigma);

// `flat` is the symbol with its quiet zone, one pixel a module, black on white: drawn sharp at
// the harm's module size, then turned, seen at an angle, blurred, made noisy or printed.
QImage Photographed(const QImage& flat, const Harm& harm, QRandomGenerator& random);
