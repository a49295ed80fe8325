// Reads each picture named on standard input (one path a line) with zxing-cpp 2.3 through
// zxing-wasm, in this process, and prints one JSON line per picture: its path, the texts
// and bytes (hex) found, and the milliseconds readBarcodes took.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { createInterface } from "node:readline";
import { prepareZXingModule, readBarcodes } from "zxing-wasm/reader";

// The WebAssembly module from the installed package, never from the network.
const require = createRequire(import.meta.url);
const wasm = readFileSync(require.resolve("zxing-wasm/reader/zxing_reader.wasm"));
await prepareZXingModule({ overrides: { wasmBinary: wasm }, fireImmediately: true });

const options = { tryHarder: true, tryRotate: true, tryInvert: true, eanAddOnSymbol: "Read",
                  textMode: "Plain",
                  maxNumberOfSymbols: 255 };
let warm = false;
for await (const path of createInterface({ input: process.stdin })) {
  if (!path) continue;
  const bytes = new Uint8Array(readFileSync(path));
  // The first read compiles the module: not part of any picture's time.
  if (!warm) {
    await readBarcodes(bytes, options);
    warm = true;
  }
  const start = process.hrtime.bigint();
  const results = await readBarcodes(bytes, options);
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  const found = results.filter((r) => r.isValid);
  console.log(JSON.stringify({
    path, ms,
    texts: found.map((r) => r.text),
    bytes: found.map((r) => Buffer.from(r.bytes).toString("hex")),
  }));
}
