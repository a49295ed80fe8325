'use strict';

// Decoded text comes from pictures anyone can make: it enters the document only as text
// nodes and attributes set through the DOM, never as markup.
(() => {
  const UPLOAD = '/qrcode/deqrByImages.shtml';
  const AT_ONCE = 2;       // uploads in flight together; the rest wait their turn
  const BUSY_RETRIES = 3;  // tries again after a 503 before saying the service is busy
  const SVG = 'http://www.w3.org/2000/svg';
  // The service's words for a picture without a code, the one case that gets help lines.
  const NOTHING_FOUND = '未在图片中找到可识别的二维码或条形码';

  const $ = (id) => document.getElementById(id);
  const results = $('results');
  const announcer = $('announce');
  const chooser = $('files');
  const camera = $('shot');
  const clear = $('clear');
  const dropShade = $('drop');

  const waiting = [];
  let running = 0;
  let count = 0;
  const blocks = new Set();

  // An element with text and attributes; children are nodes or strings (as text).
  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attrs || {})) {
      if (value === undefined || value === null || value === false) continue;
      if (name === 'className') node.className = value;
      else node.setAttribute(name, value === true ? '' : String(value));
    }
    for (const child of children) {
      if (child === null || child === undefined) continue;
      node.append(child);  // a string becomes a text node
    }
    return node;
  }

  // Controls that turn the direction of the text after them: embeddings, overrides, isolates
  // and marks. Each shows as a mark in an isolate of its own, so that the text around it
  // shows in the order it was written ("abc" U+202E "txt.exe" cannot pose as "abcexe.txt"),
  // while the text itself, selected or copied, stays as it came.
  const TURNS = /([\u202A-\u202E\u2066-\u2069\u200E\u200F\u061C])/;

  function shownText(text) {
    const parts = String(text).split(TURNS);  // the controls at the odd places
    if (parts.length === 1) return parts[0];
    const shown = document.createDocumentFragment();
    parts.forEach((part, i) => {
      if (i % 2 === 0) {
        if (part) shown.append(part);
        return;
      }
      const code = part.codePointAt(0).toString(16).toUpperCase().padStart(4, '0');
      shown.append(el('bdi', { className: 'turn', 'data-code': `U+${code}`, title: `方向控制字符 U+${code}` }, part));
    });
    return shown;
  }

  function svg(tag, attrs) {
    const node = document.createElementNS(SVG, tag);
    for (const [name, value] of Object.entries(attrs)) node.setAttribute(name, String(value));
    return node;
  }

  function announce(text) {
    // A new node, so that the same words twice are announced twice.
    announcer.replaceChildren(el('span', {}, text));
  }

  function sizeText(bytes) {
    if (bytes < 1024) return `${bytes} 字节`;
    if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KiB`;
    return `${(bytes / 1024 / 1024).toFixed(1)} MiB`;
  }

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // Seconds or an HTTP date; kept between 1 and 30 s.
  function retryDelay(header) {
    let seconds = Number.parseInt(header || '', 10);
    if (!Number.isFinite(seconds) && header) seconds = (Date.parse(header) - Date.now()) / 1000;
    if (!Number.isFinite(seconds)) seconds = 1;
    return Math.min(30, Math.max(1, Math.ceil(seconds)));
  }

  // ---- What a code's text is: an address, a Wi-Fi network, bytes, or text.

  function webAddress(text) {
    const trimmed = text.trim();
    if (!/^https?:\/\/\S+$/i.test(trimmed)) return null;
    try {
      const url = new URL(trimmed);
      if ((url.protocol !== 'http:' && url.protocol !== 'https:') || !url.host) return null;
      return url;
    } catch {
      return null;
    }
  }

  // WIFI:T:WPA;S:name;P:secret;H:true;; with \ escaping ; , : \ and "
  function wifiNetwork(text) {
    if (!/^WIFI:/i.test(text)) return null;
    const fields = new Map();
    let key = '';
    let value = '';
    let inKey = true;
    let escaped = false;
    for (const ch of text.slice(5)) {
      if (escaped) {
        if (inKey) key += ch; else value += ch;
        escaped = false;
      } else if (ch === '\\') {
        escaped = true;
      } else if (inKey && ch === ':') {
        inKey = false;
      } else if (ch === ';') {
        const name = key.trim().toUpperCase();
        if (name && !inKey && !fields.has(name)) fields.set(name, value);
        key = '';
        value = '';
        inKey = true;
      } else if (inKey) {
        key += ch;
      } else {
        value += ch;
      }
    }
    if (!inKey && key.trim() && !fields.has(key.trim().toUpperCase()))
      fields.set(key.trim().toUpperCase(), value);
    if (!fields.has('S')) return null;
    return {
      ssid: fields.get('S'),
      security: fields.get('T') || '',
      password: fields.get('P'),
      hidden: /^true$/i.test(fields.get('H') || ''),
    };
  }

  function securityText(type) {
    const t = type.toUpperCase();
    if (t === '' || t === 'NOPASS') return '无（开放网络）';
    if (t === 'WPA') return 'WPA/WPA2';
    if (t === 'SAE') return 'WPA3';
    if (t === 'WEP') return 'WEP';
    return type;
  }

  // Content that is no text: control characters other than line breaks and tabs, or U+FFFD
  // where a byte read as no character.
  const BINARY = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F-\u009F\uFFFD]/;

  // The content's bytes as the reply gives them (base64); else those the text stands for.
  function hexOf(code, text) {
    let bytes;
    try {
      if (typeof code.bytes === 'string') bytes = Array.from(atob(code.bytes), (c) => c.charCodeAt(0));
    } catch {
      bytes = undefined;
    }
    if (!bytes && [...text].every((c) => c.codePointAt(0) <= 0xff)) bytes = Array.from(text, (c) => c.charCodeAt(0));
    if (!bytes) bytes = Array.from(new TextEncoder().encode(text));
    return bytes.map((b) => b.toString(16).padStart(2, '0')).join(' ');
  }

  async function copyText(text) {
    if (navigator.clipboard && window.isSecureContext) {
      await navigator.clipboard.writeText(text);
      return;
    }
    // Plain http from another device is no secure context: the older way still copies there.
    const area = el('textarea', { className: 'visually-hidden', readonly: true, 'aria-hidden': 'true' });
    area.value = text;
    document.body.append(area);
    area.select();
    const copied = document.execCommand('copy');
    area.remove();
    if (!copied) throw new Error('copy refused');
  }

  function copyButton(text, label) {
    const button = el('button', { type: 'button', className: 'small', 'aria-label': label }, '复制');
    button.addEventListener('click', async () => {
      try {
        await copyText(text);
        button.textContent = '已复制';
        announce('已复制到剪贴板');
      } catch {
        button.textContent = '复制失败';
        announce('无法写入剪贴板，请选中文字后按 Ctrl+C');
      }
      setTimeout(() => { button.textContent = '复制'; }, 2000);
    });
    return button;
  }

  function codeItem(code, number) {
    const text = String(code.text ?? '');
    const format = String(code.format ?? '');
    const item = el('li', { className: 'code', 'data-number': number });
    const title = el('h3', {}, el('span', { className: 'num', 'aria-hidden': 'true' }, String(number)),
                     el('span', { className: 'visually-hidden' }, `第 ${number} 个码：`),
                     el('span', { className: 'format' }, format));
    item.append(el('div', { className: 'code-head' }, title,
                    copyButton(text, `复制第 ${number} 个码的内容`)));

    const wifi = wifiNetwork(text);
    if (wifi) {
      const fields = el('dl', { className: 'fields wifi' },
                        el('dt', {}, '网络名称'), el('dd', { className: 'ssid' }, shownText(wifi.ssid)),
                        el('dt', {}, '加密方式'), el('dd', { className: 'security' }, securityText(wifi.security)));
      if (wifi.password !== undefined)
        fields.append(el('dt', {}, '密码'), el('dd', { className: 'password' }, shownText(wifi.password)));
      if (wifi.hidden) fields.append(el('dt', {}, '隐藏网络'), el('dd', {}, '是'));
      item.append(fields);
    }

    const url = webAddress(text);
    if (url) {
      // Opens only on a click, in a new tab that learns nothing of this page.
      item.append(el('a', { className: 'text', href: url.href, target: '_blank', rel: 'noopener noreferrer' }, shownText(text)));
      item.append(el('p', { className: 'note' }, '网址，点击才会在新标签页打开，指向主机 ',
                     el('strong', { className: 'host' }, url.host)));
    } else {
      item.append(el('pre', { className: 'text' }, shownText(text)));
    }

    if (BINARY.test(text)) {
      item.append(el('p', { className: 'note' }, '内容是二进制数据，字节（十六进制）：'),
                  el('pre', { className: 'hex' }, hexOf(code, text)));
    }
    return item;
  }

  // ---- Result blocks, one per picture, in the order chosen.

  function makeBlock(file) {
    const number = ++count;
    const name = file.name || '粘贴的图片';
    const url = URL.createObjectURL(file);
    const titleId = `block-${number}-title`;
    const state = el('p', { className: 'state' }, '等待上传…');
    const outcome = el('div', { className: 'outcome' }, state);
    const img = el('img', { alt: `图片 ${name}`, hidden: true });
    const outlines = svg('svg', { 'aria-hidden': 'true', focusable: 'false' });
    const frame = el('div', { className: 'frame' }, img, outlines);
    const picture = el('figure', { className: 'picture' }, frame);
    const node = el('li', { className: 'block', 'aria-labelledby': titleId, 'aria-busy': 'true', 'data-state': 'waiting' },
                    el('h2', { id: titleId }, `${number}. `, el('bdi', { className: 'name' }, shownText(name)), ' ',
                       el('span', { className: 'size' }, `（${sizeText(file.size)}）`)),
                    el('div', { className: 'block-body' }, picture, outcome));
    const loaded = new Promise((resolve) => {
      img.addEventListener('load', () => resolve(true), { once: true });
      img.addEventListener('error', () => resolve(false), { once: true });
    });
    img.src = url;
    const block = { number, name, file, url, node, state, outcome, img, outlines, picture, loaded };
    blocks.add(block);
    results.append(node);
    clear.hidden = false;
    return block;
  }

  function setState(block, state, text) {
    block.node.dataset.state = state;
    block.node.setAttribute('aria-busy', state === 'uploading' || state === 'retrying' || state === 'waiting' ? 'true' : 'false');
    block.state.textContent = text;
  }

  function drawOutlines(block, codes) {
    const width = block.img.naturalWidth;
    const height = block.img.naturalHeight;
    const g = block.outlines;
    g.setAttribute('viewBox', `0 0 ${width} ${height}`);
    g.replaceChildren();
    // Lines and numbers keep a readable size however far the picture is scaled down.
    const scale = Math.max(width, height) / Math.max(1, block.img.getBoundingClientRect().width || width);
    const radius = Math.max(10, 11 * scale);
    codes.forEach((code, i) => {
      const points = (code.position || []).filter((p) => Number.isFinite(p?.x) && Number.isFinite(p?.y));
      if (points.length < 2) return;
      g.append(svg('polygon', {
        points: points.map((p) => `${p.x},${p.y}`).join(' '),
        'stroke-width': Math.max(2, 2.5 * scale),
        'stroke-linejoin': 'round',
        'data-number': i + 1,
      }));
      const label = svg('text', {
        x: points[0].x, y: points[0].y, 'text-anchor': 'middle', 'dominant-baseline': 'central',
        'font-size': radius * 1.2,
      });
      label.textContent = String(i + 1);
      g.append(svg('circle', { cx: points[0].x, cy: points[0].y, r: radius }), label);
    });
  }

  function failure(kind, ...lines) {
    return el('div', { className: `failure ${kind}` }, ...lines);
  }

  function retryButton(block) {
    const button = el('button', { type: 'button', className: 'small' }, '重试');
    button.addEventListener('click', () => queue(block));
    return button;
  }

  // The picture shows once its request is answered. It loads meanwhile, but a picture not
  // on the screen is not decoded: decoding a large photo for the screen while the service
  // decodes it would slow the service where both share a machine.
  function reveal(block) {
    block.img.hidden = false;
    block.loaded.then((viewable) => {
      if (!viewable) block.picture.replaceChildren(el('p', { className: 'no-preview' }, '浏览器无法显示这个文件。'));
    });
    return block.loaded;
  }

  async function showDecoded(block, reply, seconds) {
    const codes = Array.isArray(reply.results) ? reply.results : [];
    const viewable = await reveal(block);
    if (viewable) {
      drawOutlines(block, codes);
      block.img.alt = `图片 ${block.name}，已标出 ${codes.length} 个码的位置`;
    } else {
      block.picture.replaceChildren(el('p', { className: 'no-preview' }, '浏览器无法显示这种图片，码的位置未画出。'));
    }
    const list = el('ol', { className: 'codes', 'aria-label': '识别出的码' });
    codes.forEach((code, i) => list.append(codeItem(code, i + 1)));
    block.outcome.replaceChildren(list,
                                  el('p', { className: 'message' }, String(reply.message ?? '')),
                                  el('p', { className: 'time' }, `用时 ${seconds.toFixed(2)} 秒`));
    block.node.dataset.state = 'done';
    block.node.setAttribute('aria-busy', 'false');
    const formats = codes.map((c) => c.format).join('、');
    announce(`第 ${block.number} 张图片 ${block.name}：识别出 ${codes.length} 个码（${formats}）`);
  }

  function showFailure(block, state, box, seconds) {
    const parts = [box];
    if (seconds !== undefined) parts.push(el('p', { className: 'time' }, `用时 ${seconds.toFixed(2)} 秒`));
    block.outcome.replaceChildren(...parts);
    block.node.dataset.state = state;
    block.node.setAttribute('aria-busy', 'false');
    announce(`第 ${block.number} 张图片 ${block.name}：${box.firstChild.textContent}`);
  }

  async function upload(block) {
    const form = new FormData();
    form.append('upload', block.file, block.file.name || 'image.png');
    for (let attempt = 0; ; ++attempt) {
      setState(block, 'uploading', attempt ? `第 ${attempt} 次重试，正在识别…` : '正在上传和识别…');
      const started = performance.now();
      let response;
      try {
        response = await fetch(UPLOAD, { method: 'POST', body: form, cache: 'no-store' });
      } catch {
        reveal(block);
        showFailure(block, 'gone', failure('gone',
          el('p', {}, '无法连接识别服务：服务可能已停止，或网络已断开。'),
          el('p', {}, '服务恢复后可以重试。', retryButton(block))));
        return;
      }
      let reply = null;
      try {
        reply = await response.json();
      } catch {
        reply = null;
      }
      const seconds = (performance.now() - started) / 1000;
      if (response.status !== 503 || attempt >= BUSY_RETRIES) reveal(block);
      if (response.status === 503) {
        if (attempt < BUSY_RETRIES) {
          const wait = retryDelay(response.headers.get('Retry-After'));
          setState(block, 'retrying', `服务繁忙，${wait} 秒后自动重试…`);
          await sleep(wait * 1000);
          continue;
        }
        showFailure(block, 'busy', failure('busy',
          el('p', {}, `服务繁忙：重试 ${BUSY_RETRIES} 次后仍未能识别。`),
          el('p', {}, '请稍后再试。', retryButton(block))));
        return;
      }
      if (response.status === 413) {
        showFailure(block, 'too-large', failure('too-large',
          el('p', {}, `图片太大：${reply?.message || '超过服务的上传上限'}。`),
          el('p', {}, `这张图片有 ${sizeText(block.file.size)}，请缩小或压缩后再试。`)));
        return;
      }
      if (response.ok && reply && reply.status === 200) {
        await showDecoded(block, reply, seconds);
        return;
      }
      if (response.ok && reply && reply.status === 500) {
        const message = String(reply.message ?? '');
        if (message === NOTHING_FOUND) {
          showFailure(block, 'nothing', failure('nothing',
            el('p', {}, '图片中没有找到二维码或条形码。'),
            el('ul', {},
               el('li', {}, '请确认图片里确有二维码或条形码，且完整、清晰、没有被遮挡。'),
               el('li', {}, '码中内容过多、过于复杂时，也可能无法识别。'))), seconds);
        } else {
          // The service names the cause: not a picture, too many pixels, too slow, and so on.
          const state = message.startsWith('无法读取图片') ? 'unreadable'
                      : message.startsWith('图片过大') ? 'too-large' : 'failed';
          showFailure(block, state, failure(state, el('p', {}, message || '识别失败')), seconds);
        }
        return;
      }
      const said = reply && typeof reply.message === 'string' ? reply.message : '';
      showFailure(block, 'failed', failure('failed',
        el('p', {}, `识别服务返回了错误（HTTP ${response.status}）${said ? '：' + said : ''}`),
        el('p', {}, retryButton(block))), seconds);
      return;
    }
  }

  function pump() {
    while (running < AT_ONCE && waiting.length) {
      const block = waiting.shift();
      if (!blocks.has(block)) continue;
      ++running;
      upload(block).finally(() => {
        --running;
        pump();
      });
    }
  }

  function queue(block) {
    block.outcome.replaceChildren(block.state);
    setState(block, 'waiting', '等待上传…');
    waiting.push(block);
    pump();
  }

  function take(files, how) {
    const list = Array.from(files || []);
    if (!list.length) return false;
    list.forEach((file, i) => {
      const block = makeBlock(file);
      block.node.dataset.via = how;
      if (i === 0) block.node.scrollIntoView({ block: 'nearest' });
      queue(block);
    });
    announce(`已加入 ${list.length} 张图片，正在识别`);
    return true;
  }

  // ---- Ways to a picture: the chooser, the camera, a drop anywhere, Ctrl+V.

  $('choose').addEventListener('click', () => chooser.click());
  $('camera').addEventListener('click', () => camera.click());
  for (const input of [chooser, camera]) {
    input.addEventListener('change', () => {
      take(input.files, input === camera ? 'camera' : 'chooser');
      input.value = '';  // the same file again is a new choice
    });
  }

  clear.addEventListener('click', () => {
    for (const block of blocks) URL.revokeObjectURL(block.url);
    blocks.clear();
    waiting.length = 0;
    results.replaceChildren();
    clear.hidden = true;
    announce('结果已清空');
    $('choose').focus();
  });

  const carriesFiles = (event) => Array.from(event.dataTransfer?.types || []).includes('Files');
  let dragDepth = 0;
  document.addEventListener('dragenter', (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    ++dragDepth;
    dropShade.hidden = false;
  });
  document.addEventListener('dragover', (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
  });
  document.addEventListener('dragleave', () => {
    if (dragDepth > 0 && --dragDepth === 0) dropShade.hidden = true;
  });
  document.addEventListener('drop', (event) => {
    dragDepth = 0;
    dropShade.hidden = true;
    if (!event.dataTransfer?.files?.length) return;
    event.preventDefault();
    take(event.dataTransfer.files, 'drop');
  });

  document.addEventListener('paste', (event) => {
    const data = event.clipboardData;
    if (!data) return;
    let files = Array.from(data.files || []);
    if (!files.length) {
      files = Array.from(data.items || [])
        .filter((item) => item.kind === 'file')
        .map((item) => item.getAsFile())
        .filter(Boolean);
    }
    if (!files.length) {
      announce('剪贴板里没有图片');
      return;
    }
    event.preventDefault();
    take(files, 'paste');
  });
})();
