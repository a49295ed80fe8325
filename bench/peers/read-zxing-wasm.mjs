// Reads each picture named on standard input (one path a line) with the zxing-cpp build
// inside zxing-wasm, in this process. It first prints one JSON line naming the package's
// version and the zxing-cpp commit it was built from, then one JSON line per picture: the
// codes found (format, text, bytes in hex) and the milliseconds readBarcodes took.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { createInterface } from "node:readline";
import * as zxing from "zxing-wasm/reader";

// The WebAssembly module from the installed package, never from the network.
const require = createRequire(import.meta.url);
const wasm = readFileSync(require.resolve("zxing-wasm/reader/zxing_reader.wasm"));
await zxing.prepareZXingModule({ overrides: { wasmBinary: wasm }, fireImmediately: true });

const options = { tryHarder: true, tryRotate: true, tryInvert: true, tryDownscale: true,
                  eanAddOnSymbol: "Read", textMode: "Plain", maxNumberOfSymbols: 255 };

// Older packages name no commit; an empty field says so.
console.log(JSON.stringify({ zxingWasmVersion: zxing.ZXING_WASM_VERSION ?? "",
                             zxingCppCommit: zxing.ZXING_CPP_COMMIT ?? "" }));

let warm = false;
for await (const path of createInterface({ input: process.stdin })) {
  if (!path) continue;
  let codes = [];
  let ms = 0;
  try {
    const bytes = new Uint8Array(readFileSync(path));
    // The first read compiles the module: not part of any picture's time.
    if (!warm) {
      await zxing.readBarcodes(bytes, options);
      warm = true;
    }
    const start = process.hrtime.bigint();
    const results = await zxing.readBarcodes(bytes, options);
    ms = Number(process.hrtime.bigint() - start) / 1e6;
    codes = results.filter((r) => r.isValid).map((r) => ({
      format: r.format, text: r.text, bytes: Buffer.from(r.bytes).toString("hex") }));
  } catch (error) {
    console.error(`read-zxing-wasm: ${path}: ${error}`);
  }
  console.log(JSON.stringify({ path, ms, codes }));
}
