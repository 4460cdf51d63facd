// The web page in a real browser: headless Chromium loads build/web/ from a
// local server on 127.0.0.1 (and once from file://), is given files made
// here by selfext-make (a self-extracting file for every target built into
// it, plain archives of every packing method, and damaged ones), and what
// it shows and downloads is held against selfext-make --list, --test and
// --extract on the same files. A screenshot is kept; the time the page takes
// to list and check the benchmark's large method-10 input is printed beside
// selfext-make --test's.
//
//   node page_test.js --page DIR --tool SELFEXT-MAKE --program SELFEXT
//        --work DIR --targets a,b,c --bench DIR [--browser chromium]
// SELFEXT_WEB_ONLY=NAME gives the page only the test file NAME (crc.arc...)
// before the checks of the limits, the large input and file://.
'use strict';
const assert = require('assert');
const {execFileSync, spawnSync} = require('child_process');
const fs = require('fs');
const http = require('http');
const path = require('path');
const {launchBrowser, openPage} = require('./cdp');

const options = {browser: 'chromium'};
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const work = path.resolve(options.work);
const tool = path.resolve(options.tool);
const pageWait = 60000;  // the longest any one file may take in the page

// --- The files ------------------------------------------------------------------

function run(args, extra = {}) {
  return spawnSync(tool, args, {cwd: work, encoding: 'utf8', ...extra});
}

function make(args) {
  const result = run(args);
  if (result.status !== 0) throw new Error(`selfext-make ${args.join(' ')}: ${result.stderr}`);
}

// Text that every method packs, bytes that none does (stored), an empty
// file, and a name that the program cuts at its '/' once it is patched in.
function makeInputs() {
  fs.rmSync(work, {recursive: true, force: true});
  fs.mkdirSync(path.join(work, 'in'), {recursive: true});
  let text = '';
  for (let i = 0; i < 3000; i++) text += `line ${i % 97} of the text, ${'abc'.repeat(i % 7)}\n`;
  fs.writeFileSync(path.join(work, 'in', 'TEXT.TXT'), text);
  const noise = Buffer.alloc(5000);
  let seed = 12345;
  for (let i = 0; i < noise.length; i++) noise[i] = (seed = (seed * 1103515245 + 12345) >>> 0) >>> 24;
  fs.writeFileSync(path.join(work, 'in', 'NOISE.BIN'), noise);
  fs.writeFileSync(path.join(work, 'in', 'EMPTY.DAT'), '');
  fs.writeFileSync(path.join(work, 'in', 'ABCDEFGH.TXT'), 'cut at the slash\n');
  return ['in/TEXT.TXT', 'in/NOISE.BIN', 'in/EMPTY.DAT', 'in/ABCDEFGH.TXT'];
}

// The offset of the member header named `name` in `bytes`.
function headerOf(bytes, name) {
  const at = bytes.indexOf(Buffer.from(name + '\0'));
  assert(at > 0, `no member ${name}`);
  return at - 2;
}

function makeFiles() {
  const inputs = makeInputs();
  const files = {good: [], damaged: []};
  for (const target of options.targets.split(',')) {
    // The program opens itself under its own name, at most 12 bytes.
    const name = `${target}/SETUP.EXE`;
    fs.mkdirSync(path.join(work, target));
    const result = run(['--target', target, name, ...inputs]);
    if (result.status !== 0 && /not built into this selfext-make/.test(result.stderr)) {
      console.log(`target ${target}: not built into selfext-make, left out`);
      continue;
    }
    assert.strictEqual(result.status, 0, result.stderr);
    files.good.push(name);
  }
  for (const method of ['1', '8', '9', '10', 'best']) {
    make(['--archive-only', '-m', method, `m${method}.arc`, ...inputs]);
    files.good.push(`m${method}.arc`);
  }
  const plain = fs.readFileSync(path.join(work, 'm10.arc'));
  const damaged = (name, bytes) => {
    fs.writeFileSync(path.join(work, name), bytes);
    files.damaged.push(name);
  };
  // A name holding '/', which --extract cuts to the part behind it.
  const slashed = Buffer.from(plain);
  slashed[headerOf(slashed, 'ABCDEFGH.TXT') + 4] = '/'.charCodeAt(0);
  fs.writeFileSync(path.join(work, 'slash.arc'), slashed);
  files.good.push('slash.arc');
  // A name from MS-DOS, in code page 437 (0x82 is e acute): shown, and
  // downloaded, as the tool shows it.
  const dosName = Buffer.from(plain);
  dosName[headerOf(dosName, 'ABCDEFGH.TXT') + 2] = 0x82;
  fs.writeFileSync(path.join(work, 'cp437.arc'), dosName);
  files.good.push('cp437.arc');
  const text = headerOf(plain, 'TEXT.TXT');
  const crc = Buffer.from(plain);
  crc[text + 29 + 40] ^= 0x55;  // inside TEXT.TXT's packed data
  damaged('crc.arc', crc);
  const method = Buffer.from(plain);
  method[text + 1] = 7;  // a method no decoder knows
  damaged('method.arc', method);
  damaged('cut.arc', plain.subarray(0, text + 29 + 100));
  const header = Buffer.from(plain);
  header[headerOf(header, 'NOISE.BIN')] = 0;  // the second header loses its marker
  damaged('header.arc', header);
  damaged('noise.bin', fs.readFileSync(path.join(work, 'in', 'NOISE.BIN')));
  damaged('empty.bin', Buffer.alloc(0));
  damaged('unjoined.bin', fs.readFileSync(options.program));
  return files;
}

// --- What the tool says -----------------------------------------------------------

function stripPrefix(line) { return line.replace(/^selfext-make: /, ''); }
function lines(text) { return text.split('\n').filter((line) => line !== ''); }

// --list's rows as their columns, its totals, and its messages.
function toolListing(name) {
  const result = run(['--list', name]);
  const out = lines(result.stdout);
  const messages = lines(result.stderr).map(stripPrefix);
  if (out.length === 0) return {messages, rows: [], totals: null};
  // The test's names hold no space, so every column is one word.
  const rows = out.slice(1, -1).map((line) => line.trim().split(/\s+/));
  return {messages, rows, totals: out[out.length - 1].trim().split(/\s{2,}/)};
}

function toolTest(name) {
  const result = run(['--test', name]);
  const out = lines(result.stdout);
  return {
    verdicts: out.slice(0, -1).map((line) => line.replace(/^\S+\s+/, '')),
    summary: out.length ? out[out.length - 1] : '',
    messages: lines(result.stderr).map(stripPrefix),
  };
}

// A file name as the tool shows it: UTF-8 as it stands, any other name
// read as code page 437.
function shownName(raw) {
  const text = raw.toString('utf8');
  if (Buffer.from(text, 'utf8').equals(raw)) return text;
  return execFileSync('python3', ['-c', 'import sys; print(bytes.fromhex(sys.argv[1]).decode("cp437"), end="")',
                                  raw.toString('hex')], {encoding: 'utf8'});
}

// The files --extract writes, by their names as shown.
function toolExtract(name) {
  const directory = path.join(work, 'x', name);
  fs.rmSync(directory, {recursive: true, force: true});
  fs.mkdirSync(directory, {recursive: true});
  run(['--extract', name, '-C', directory, '--quiet']);
  const written = {};
  for (const entry of fs.readdirSync(directory, {encoding: 'buffer'}))
    written[shownName(entry)] = fs.readFileSync(Buffer.concat([Buffer.from(directory + '/'), entry]));
  return written;
}

// --- The page -----------------------------------------------------------------------

function serve(directory) {
  const types = {'.html': 'text/html', '.css': 'text/css', '.js': 'text/javascript'};
  const requests = [];
  const server = http.createServer((request, response) => {
    requests.push(request.url);
    const file = path.join(directory, path.normalize(decodeURIComponent(request.url.split('?')[0])));
    if (!file.startsWith(directory) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, {'Content-Type': types[path.extname(file)] || 'application/octet-stream'});
    response.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({server, requests})));
}

const readPage = `(() => {
  const rows = [...document.querySelectorAll('#members tbody tr')].map((row) =>
    [...row.cells].slice(0, 9).map((cell) => cell.textContent));
  const foot = [...document.querySelectorAll('#members tfoot td')].map((cell) => cell.textContent);
  return {state: document.body.dataset.state, rows, shown: !document.getElementById('members').hidden,
          totals: [foot[0], foot[2], foot[3], foot[4]], summary: foot[5],
          messages: [...document.querySelectorAll('#messages li')].map((item) => item.textContent),
          milliseconds: Number(document.body.dataset.milliseconds)};
})()`;

async function load(page, url) {
  await page.send('Page.navigate', {url});
  await page.waitUntil(`document.readyState === 'complete' && document.body.dataset.state === 'ready'`, pageWait);
}

async function chooseFile(page, file) {
  const {root} = await page.send('DOM.getDocument', {});
  const {nodeId} = await page.send('DOM.querySelector', {nodeId: root.nodeId, selector: '#chooser'});
  await page.send('DOM.setFileInputFiles', {nodeId, files: [file]});
}

// Whether the page, while its worker decodes, still answers and shows the
// progress bar part way: a page whose own thread did the decoding could
// answer only once it was done.
async function watchProgress(page) {
  const seen = [];
  for (;;) {
    const now = await page.evaluate(`({state: document.body.dataset.state,
      meter: !document.getElementById('meter').hidden, value: document.getElementById('progress').value})`);
    if (now.state !== 'busy') break;
    if (now.meter && now.value > 0 && now.value < 1) seen.push(now.value);
    await new Promise((r) => setTimeout(r, 20));
  }
  return seen;
}

async function giveFile(page, file) {
  await chooseFile(page, file);
  await page.waitUntil(`['done', 'stopped'].includes(document.body.dataset.state)`, pageWait);
  return page.evaluate(readPage);
}

function checkListing(name, shown) {
  const listing = toolListing(name);
  const test = toolTest(name);
  if (listing.rows.length === 0 && listing.totals === null) {
    assert.deepStrictEqual(shown.messages, listing.messages, `${name}: the page's message`);
    assert(!shown.shown, `${name}: no table for a file without an archive`);
    return;
  }
  const rows = shown.rows.map((row) => row.slice(0, 8));
  assert.deepStrictEqual(rows, listing.rows, `${name}: the table is --list's`);
  assert.deepStrictEqual(shown.totals, listing.totals, `${name}: the totals are --list's`);
  assert.deepStrictEqual(shown.rows.map((row) => row[8]), test.verdicts, `${name}: the checks are --test's`);
  assert.strictEqual(shown.summary, test.summary, `${name}: the summary is --test's`);
  // --list's damage first, then --test's damaged members, as the page shows them.
  const expected = [...listing.messages, ...test.messages.filter((message) => !listing.messages.includes(message))];
  assert.deepStrictEqual([...shown.messages].sort(), [...new Set(expected)].sort(), `${name}: the messages`);
}

// A download the page started, once the browser has written it. Both
// events are awaited from before the start: a small file's download may
// end before its beginning has been read.
async function downloaded(browser, page, directory, start) {
  let guid = null;
  const begun = browser.waitForEvent((m) => m.method === 'Browser.downloadWillBegin' && (guid = m.params.guid),
                                     pageWait, 'a download');
  const ended = browser.waitForEvent((m) => m.method === 'Browser.downloadProgress' &&
                                            m.params.state !== 'inProgress' && (guid === null || m.params.guid === guid),
                                     pageWait, 'the download to end');
  ended.catch(() => {});  // awaited below, once the download has begun
  await start();
  const {params} = await begun.catch(async (error) => {
    throw new Error(`${error.message}; the page: ${JSON.stringify(await page.evaluate(readPage))}`);
  });
  const done = await ended.catch((error) => {
    throw new Error(`${error.message} (${params.suggestedFilename})`);
  });
  assert.strictEqual(done.params.guid, params.guid);
  assert.strictEqual(done.params.state, 'completed', `download of ${params.suggestedFilename}`);
  return {name: params.suggestedFilename, bytes: fs.readFileSync(path.join(directory, params.guid))};
}

// The entries of a .zip of stored files: name, bytes, date and time words.
function readZip(bytes) {
  const entries = {};
  const end = bytes.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  let at = bytes.readUInt32LE(end + 16);
  for (let i = 0; i < bytes.readUInt16LE(end + 10); i++) {
    assert.strictEqual(bytes.readUInt32LE(at), 0x02014b50);
    assert.strictEqual(bytes.readUInt16LE(at + 10), 0, 'stored');
    const nameLength = bytes.readUInt16LE(at + 28);
    const name = bytes.subarray(at + 46, at + 46 + nameLength).toString('utf8');
    const local = bytes.readUInt32LE(at + 42);
    const size = bytes.readUInt32LE(at + 24);
    const data = local + 30 + bytes.readUInt16LE(local + 26) + bytes.readUInt16LE(local + 28);
    entries[name] = {bytes: bytes.subarray(data, data + size), time: bytes.readUInt16LE(at + 12),
                     date: bytes.readUInt16LE(at + 14), crc: bytes.readUInt32LE(at + 16)};
    at += 46 + nameLength + bytes.readUInt16LE(at + 30) + bytes.readUInt16LE(at + 32);
  }
  return entries;
}

function dosStamp(date, time) {
  const two = (n) => String(n).padStart(2, '0');
  const day = `${1980 + (date >> 9)}-${two((date >> 5) & 15)}-${two(date & 31)}`;
  return `${day} ${two(time >> 11)}:${two((time >> 5) & 63)}:${two((time & 31) * 2)}`;
}

// A click as a user makes it: Chromium lets a page start a second download
// only after a new user gesture.
async function click(page, selector, index) {
  const box = await page.evaluate(`(() => {
    const element = document.querySelectorAll(${JSON.stringify(selector)})[${index}];
    element.scrollIntoView({block: 'center'});
    const {x, y, width, height} = element.getBoundingClientRect();
    return {x: x + width / 2, y: y + height / 2};
  })()`);
  for (const type of ['mousePressed', 'mouseReleased'])
    await page.send('Input.dispatchMouseEvent', {type, x: box.x, y: box.y, button: 'left', clickCount: 1});
}

async function checkDownloads(browser, page, name, downloads) {
  const written = toolExtract(name);
  const listing = toolListing(name);
  const count = await page.evaluate(`document.querySelectorAll('#members tbody button').length`);
  const got = {};
  for (let i = 0; i < count; i++) {
    const file = await downloaded(browser, page, downloads, () => click(page, '#members tbody button', i));
    got[file.name] = file.bytes;
  }
  assert.deepStrictEqual(Object.keys(got).sort(), Object.keys(written).sort(), `${name}: the names --extract gives`);
  for (const file of Object.keys(written))
    assert(got[file].equals(written[file]), `${name}: ${file} as --extract writes it`);
  const zip = await downloaded(browser, page, downloads, () => click(page, '#all', 0));
  assert.strictEqual(zip.name, path.basename(name).replace(/\.[^.]*$/, '') + '.zip');
  const entries = readZip(zip.bytes);
  assert.deepStrictEqual(Object.keys(entries).sort(), Object.keys(written).sort(), `${name}: the .zip's names`);
  for (const file of Object.keys(written)) {
    assert(entries[file].bytes.equals(written[file]), `${name}: ${file} in the .zip`);
    const row = listing.rows.find((r) => r[0] === file || r[0].endsWith('/' + file));
    assert.strictEqual(dosStamp(entries[file].date, entries[file].time), `${row[5]} ${row[6]}`,
                       `${name}: ${file}'s date in the .zip`);
  }
  // Another reader's view of the .zip: Python's zipfile checks every CRC-32.
  const saved = path.join(work, 'downloads', 'check.zip');
  fs.writeFileSync(saved, zip.bytes);
  const tested = execFileSync('python3', ['-c', 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).testzip())',
                                          saved], {encoding: 'utf8'});
  assert.strictEqual(tested.trim(), 'None', `${name}: the .zip's CRCs`);
}

// The benchmark's large input packed with method 10, listed and checked in
// the page (from the file's choice to its last check, the reading of the
// file included, as it is in the tool's time) and by selfext-make --test;
// printed, not asserted.
async function timeLarge(page) {
  const script = `import sys; from pathlib import Path; sys.path.insert(0, sys.argv[1]); import inputs
print([r for r in inputs.make_inputs(Path(sys.argv[2]), large=True) if r['kind'] == 'large'][0]['path'])`;
  const large = execFileSync('python3', ['-c', script, options.bench, path.join(work, 'bench')],
                             {encoding: 'utf8'}).trim();
  make(['-m', '10', '--archive-only', '-f', 'large.arc', large]);
  const file = path.join(work, 'large.arc');
  const start = process.hrtime.bigint();
  const tested = run(['--test', 'large.arc', '--quiet']);
  const toolSeconds = Number(process.hrtime.bigint() - start) / 1e9;
  assert.strictEqual(tested.status, 0);
  await chooseFile(page, file);
  const progress = await watchProgress(page);
  assert(progress.length > 0, 'the progress bar moves while the large input is checked');
  const shown = await page.evaluate(readPage);
  assert.deepStrictEqual(shown.rows.map((row) => row[8]), ['ok']);
  const pageSeconds = shown.milliseconds / 1000;
  console.log(`large method-10 input (${fs.statSync(large).size} bytes, ${fs.statSync(file).size} packed): ` +
              `page ${pageSeconds.toFixed(3)} s, selfext-make --test ${toolSeconds.toFixed(3)} s, ` +
              `ratio ${(pageSeconds / toolSeconds).toFixed(2)} (target at most 2)`);
}

// What a hostile file may not do: make the page read more than its limit,
// or hold a member's decoded bytes past theirs (zeros that method 8 packs
// a thousandfold, decoding to more than 512 MB: the member ends as a write
// past a file-size limit ends it in the tool); and Stop ends any run.
async function checkLimits(page, base) {
  const pageLimit = 512 * 1024 * 1024;
  const huge = path.join(work, 'huge.bin');
  fs.writeFileSync(huge, '');
  fs.truncateSync(huge, pageLimit + 1);  // sparse: nothing is written to the disk
  await load(page, base + 'index.html');
  const shown = await giveFile(page, huge);
  assert.deepStrictEqual(shown.messages, [`huge.bin: more than ${pageLimit} bytes, more than this page reads`]);

  const zeros = path.join(work, 'in', 'ZEROS.DAT');
  fs.writeFileSync(zeros, '');
  fs.truncateSync(zeros, pageLimit + 4096);
  make(['-m', '8', '--archive-only', '-f', 'bomb.arc', zeros]);
  fs.rmSync(zeros);
  await load(page, base + 'index.html');
  const bomb = await giveFile(page, path.join(work, 'bomb.arc'));
  assert.strictEqual(bomb.summary, '1 member tested, 0 damaged, 1 not checked');
  assert.deepStrictEqual(bomb.rows.map((row) => row[8]),
                         ['not checked: the decoded bytes could not be passed on (File too large)']);

  await load(page, base + 'index.html');
  await chooseFile(page, path.join(work, 'bomb.arc'));
  await page.waitUntil(`document.getElementById('progress').value > 0`, pageWait);
  await click(page, '#stop', 0);
  await page.waitUntil(`document.body.dataset.state === 'ready'`, pageWait);
  const stopped = await page.evaluate(readPage);
  assert.deepStrictEqual(stopped.messages, ['Stopped.']);
  console.log('ok   limits and Stop');
}

async function main() {
  const files = makeFiles();
  const pageDir = path.resolve(options.page);
  const {server, requests} = await serve(pageDir);
  const base = `http://127.0.0.1:${server.address().port}/`;
  const browser = await launchBrowser(options.browser);
  const guard = setTimeout(() => {
    console.error('the browser test ran out of time');
    browser.kill();
    process.exit(1);
  }, 600000);
  try {
    const downloads = path.join(work, 'downloads');
    fs.mkdirSync(downloads, {recursive: true});
    await browser.send('Browser.setDownloadBehavior',
                       {behavior: 'allowAndName', downloadPath: downloads, eventsEnabled: true});
    const page = await openPage(browser);
    await page.send('Page.enable');
    await page.send('Network.enable');
    const loaded = [];
    browser.listeners.push((m) => { if (m.method === 'Network.requestWillBeSent') loaded.push(m.params.request.url); });
    const only = process.env.SELFEXT_WEB_ONLY;
    for (const name of [...files.good, ...files.damaged].filter((file) => !only || file === only)) {
      // A fresh page for each file: Chromium would refuse a page's
      // downloads after its first few.
      await load(page, base + 'index.html');
      const shown = await giveFile(page, path.join(work, name));
      checkListing(name, shown);
      if (files.good.includes(name) || name === 'crc.arc') await checkDownloads(browser, page, name, downloads);
      console.log(`ok   ${name}`);
    }
    await load(page, base + 'index.html');
    await giveFile(page, path.join(work, 'crc.arc'));
    const shot = await page.send('Page.captureScreenshot', {format: 'png', captureBeyondViewport: true});
    fs.writeFileSync(path.join(work, 'page.png'), Buffer.from(shot.data, 'base64'));
    console.log(`screenshot: ${path.join(work, 'page.png')}`);

    // Nothing but the page's own files was asked for, and the page may not
    // ask for anything: the Content-Security-Policy refuses it.
    const own = ['index.html', 'page.css', 'worker-source.js', 'page.js'].map((file) => base + file);
    const foreign = loaded.filter((url) => !own.includes(url) && !url.startsWith('blob:') && !url.startsWith('data:'));
    assert.deepStrictEqual(foreign, [], 'requests beyond the page');
    const before = requests.length;
    const sent = await page.evaluate(`fetch('${base}leak').then(() => 'sent', () => 'refused')`);
    assert.strictEqual(sent, 'refused', 'a request from the page');
    assert.strictEqual(requests.length, before, 'the server heard from the page');
    console.log('ok   no request leaves the page');

    await checkLimits(page, base);
    await load(page, base + 'index.html');
    await timeLarge(page);

    // From file://, as a user who saved the page would open it.
    await load(page, 'file://' + path.join(pageDir, 'index.html'));
    const host = files.good[0];
    checkListing(host, await giveFile(page, path.join(work, host)));
    await checkDownloads(browser, page, host, downloads);
    console.log(`ok   ${host} from file://`);
  } finally {
    clearTimeout(guard);
    await browser.close();
    server.close();
  }
}

main().catch((error) => {
  console.error(error.stack || error);
  process.exit(1);
});
