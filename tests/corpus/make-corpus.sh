#!/usr/bin/env bash
# Writes the decoder's golden corpus into a folder: each picture <name>.<ext> beside
# <name>.txt, the reply's expected "txt" (line breaks as "<br />", several codes joined by
# "<br />", empty for a picture without a code), and <name>.format, the expected formats
# of the codes in reading order, one a line.
# Usage: make-corpus.sh OUTDIR        (needs qrencode, zint and ImageMagick's convert)
set -euo pipefail
out=${1:?usage: make-corpus.sh OUTDIR}
mkdir -p "$out"
cd "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Same pixels on every run: no time stamps or other chunks that differ.
im() { convert "$@"; }
strip=(-strip -define png:exclude-chunks=date,time)

expect() {  # name txt formats...
  local name=$1 txt=$2
  shift 2
  printf '%s' "$txt" >"$name.txt"
  if (($#)); then printf '%s\n' "$@"; fi >"$name.format"
}

# QR codes
qrencode -s 6 -o qr-ascii.png 'Hello, Velmarin! 0123456789'
expect qr-ascii 'Hello, Velmarin! 0123456789' 'QR Code'

qrencode -s 6 -o "$tmp/utf8.png" '欢迎使用二维码识别：你好，世界'
im "$tmp/utf8.png" -quality 92 qr-utf8-chinese.jpg
expect qr-utf8-chinese '欢迎使用二维码识别：你好，世界' 'QR Code'

# GBK bytes in byte mode, no ECI marker: what many Chinese generators write.
printf '%s' '条形码和二维码，中文内容测试' | iconv -f UTF-8 -t GBK >"$tmp/gbk.bin"
qrencode -8 -s 6 -r "$tmp/gbk.bin" -o qr-gbk-chinese.png
expect qr-gbk-chinese '条形码和二维码，中文内容测试' 'QR Code'

printf 'first line\nsecond line\r\nthird line\rlast' >"$tmp/lines.bin"
qrencode -8 -s 6 -r "$tmp/lines.bin" -o "$tmp/lines.png"
im "$tmp/lines.png" "${strip[@]}" qr-multiline.gif
expect qr-multiline 'first line<br />second line<br />third line<br />last' 'QR Code'

long=$(for i in $(seq 1 60); do printf 'row %03d of the long text; ' "$i"; done)
printf '%s' "$long" >"$tmp/long.bin"
qrencode -8 -l L -s 4 -r "$tmp/long.bin" -o qr-long.png
expect qr-long "$long" 'QR Code'

qrencode -s 6 --foreground=FFFFFF --background=000000 -o qr-inverted.png 'white on black'
expect qr-inverted 'white on black' 'QR Code'

# No quiet zone at all, as screenshots and some generators crop it.
qrencode -s 6 -m 0 -o qr-tight.png 'cropped tight'
expect qr-tight 'cropped tight' 'QR Code'

im qr-ascii.png -rotate 90 "${strip[@]}" qr-rotated90.png
expect qr-rotated90 'Hello, Velmarin! 0123456789' 'QR Code'

# A photo of a printed code: tilted, blurred, noisy, small on a large grey canvas.
qrencode -s 8 -o "$tmp/photo.png" 'photographed code'
im -size 2000x1500 xc:'#c8c4b8' \( "$tmp/photo.png" -background '#f4f2ea' -rotate 7 \) \
  -geometry +700+420 -composite -blur 0x1.6 -seed 7 -attenuate 0.6 +noise Gaussian \
  -quality 85 qr-photo.jpg
expect qr-photo 'photographed code' 'QR Code'

# Other symbologies, as zint writes them (linear codes without quiet zone)
zint -b MICROQR -d 'VELMARIN' --scale=6 -o microqr.png >/dev/null
expect microqr 'VELMARIN' 'Micro QR Code'

zint -b EANX_CHK -d '6901234567892' --scale=3 -o ean13.png >/dev/null
expect ean13 '6901234567892' 'EAN-13'

zint -b UPCA_CHK -d '036000291452' --scale=3 -o "$tmp/upca.png" >/dev/null
im "$tmp/upca.png" -type TrueColor upca.bmp
expect upca '036000291452' 'UPC-A'

# A book code with a five-digit price add-on: one result, the add-on's digits after the main ones.
zint -b EANX -d '9780735200449+51299' --scale=3 -o ean13-addon.png >/dev/null
expect ean13-addon '978073520044951299' 'EAN-13'

zint -b CODE128 -d 'Velmarin-128/ok' --scale=3 -o code128.png >/dev/null
expect code128 'Velmarin-128/ok' 'Code 128'

zint -b CODE39 -d 'CODE39 TEST' --scale=3 -o code39.png >/dev/null
expect code39 'CODE39 TEST' 'Code 39'

zint -b C25INTER -d '1234567890' --scale=3 -o itf.png >/dev/null
expect itf '1234567890' 'ITF'

zint -b DATAMATRIX -d 'Velmarin Data Matrix 2026' --scale=6 -o datamatrix.png >/dev/null
expect datamatrix 'Velmarin Data Matrix 2026' 'Data Matrix'

zint -b PDF417 -d 'PDF417 sample text for Velmarin' --scale=3 -o pdf417.png >/dev/null
expect pdf417 'PDF417 sample text for Velmarin' 'PDF417'

zint -b AZTEC -d 'Aztec sample 12345' --scale=6 -o aztec.png >/dev/null
expect aztec 'Aztec sample 12345' 'Aztec'

# Three codes on one page: two side by side, one below.
qrencode -s 6 -o "$tmp/one.png" 'first code'
zint -b CODE128 -d 'second code' --scale=2 -o "$tmp/two.png" >/dev/null
zint -b DATAMATRIX -d 'third code' --scale=4 -o "$tmp/three.png" >/dev/null
im -size 1200x800 xc:white \
  "$tmp/one.png" -geometry +80+60 -composite \
  "$tmp/two.png" -geometry +520+80 -composite \
  "$tmp/three.png" -geometry +540+360 -composite \
  "${strip[@]}" three-codes.png
expect three-codes 'first code<br />second code<br />third code' 'QR Code' 'Code 128' 'Data Matrix'

# A Data Matrix off to the side of a larger page, clear of its middle row, below a barcode.
zint -b CODE128 -d 'label 0042' --scale=2 -o "$tmp/label.png" >/dev/null
zint -b DATAMATRIX -d 'Data Matrix off centre' --scale=5 -o "$tmp/off.png" >/dev/null
im -size 1600x1200 xc:white \
  "$tmp/label.png" -geometry +120+140 -composite \
  "$tmp/off.png" -geometry +1250+820 -composite \
  "${strip[@]}" datamatrix-off-centre.png
expect datamatrix-off-centre 'label 0042<br />Data Matrix off centre' 'Code 128' 'Data Matrix'

# Nothing to find.
im -size 480x360 gradient:'#ffffff-#7080a0' -fill '#203040' -draw 'circle 240,180 240,260' \
  "${strip[@]}" none.png
expect none ''

# A photo without a code: every search pass runs on it, and the reply still says nothing
# was found rather than that the time ran out.
im -size 2000x1500 xc:'#c8c4b8' -seed 11 -attenuate 0.8 +noise Gaussian -blur 0x1.2 \
  -fill '#303030' -draw 'rectangle 600,500 1300,900' -quality 85 none-photo.jpg
expect none-photo ''
