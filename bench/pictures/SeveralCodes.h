#pragma once

#include <QString>

class DecoderProcess;
class ZXingAlone;
class Zbarimg;
class ZXingWasm;

// Photos of a page carrying several codes, made here from generated codes (perspective,
// blur, noise, uneven light, JPEG): the codes each reader finds, against those placed.
// wasm may be null (not installed).
void SeveralCodes(const DecoderProcess& service, ZXingAlone& zxing, const Zbarimg& zbarimg,
                  ZXingWasm* wasm, const QString& wasmName);
