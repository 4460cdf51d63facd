// The page's worker: it holds the module (selfext-make's reader, checks and
// extraction, built to WebAssembly) and does all the reading and decoding,
// so that the page stays responsive whatever the file. The build appends
// this to the module's own script, whose FS and MEMFS it uses.
//
// Memory stays bounded: the page hands over no file larger than its limit,
// members are decoded one at a time, and no member may decode to more than
// memberLimit bytes, the most its in-memory file may hold (a write past it
// fails as a write past a file-size limit does in the tool). The module's
// own memory is capped when it is built.
'use strict';

const memberLimit = 512 * 1024 * 1024;
// Where the module keeps a member's packed data while it decodes it
// (tools/pack/memory_file.cpp); its reads measure the progress.
const packedPath = '/tmp/selfext-packed';
// Where a check decodes a member to, keeping nothing of it: only the file's
// length counts, so its bytes are never stored (storing them was a third of
// the time of a check of a large member).
const checkPath = '/tmp/selfext-unpacked';
const extractDirectory = '/extract';
const progressInterval = 100;  // milliseconds between two progress messages

let listing = null;
let packedDone = 0;  // packed bytes of the members decoded so far
let lastProgress = -Infinity;  // the first read of a run is always reported

function reportProgress(position) {
  const now = performance.now();
  if (now - lastProgress < progressInterval) return;
  lastProgress = now;
  postMessage({type: 'progress', done: packedDone + position});
}

// The in-memory file system's file operations, which every file of it
// shares (built when the file system starts, from MEMFS's own).
function guardFileSystem() {
  const tooLarge = Module._moduleTooLargeErrno();
  const operations = MEMFS.ops_table.file.stream;
  const {read, write} = operations;
  operations.read = function (stream, buffer, offset, length, position) {
    const got = read.apply(this, arguments);
    if (stream.path === packedPath) reportProgress(position + got);
    return got;
  };
  operations.write = function (stream, buffer, offset, length, position) {
    if (position + length > memberLimit) throw new FS.ErrnoError(tooLarge);
    if (stream.path !== checkPath) return write.apply(this, arguments);
    stream.node.usedBytes = Math.max(stream.node.usedBytes, position + length);
    return length;
  };
}

function call(name, ...args) {
  return JSON.parse(UTF8ToString(Module['_' + name](...args)));
}

function emptyExtractDirectory() {
  try {
    for (const entry of FS.readdir(extractDirectory))
      if (entry !== '.' && entry !== '..') FS.unlink(extractDirectory + '/' + entry);
  } catch (e) {
    // No directory yet: the first extraction makes it.
  }
}

// The file of the message `request` put into the module's memory, and let
// go of here, so that it is not held twice while its members are decoded.
function open(request) {
  const {name} = request;
  listing = null;
  emptyExtractDirectory();
  const at = Module._moduleFileBuffer(request.bytes.byteLength);
  if (at === 0 && request.bytes.byteLength !== 0) {  // an empty vector has no data
    postMessage({type: 'error', message: `${name}: the file does not fit in this page's memory`});
    return;
  }
  HEAPU8.set(new Uint8Array(request.bytes), at);
  request.bytes = null;
  listing = call('moduleOpen');
  if (listing.error !== undefined) {
    postMessage({type: 'error', message: `${name}: ${listing.error}`});
    return;
  }
  postMessage({type: 'listing', listing});
  packedDone = 0;
  lastProgress = -Infinity;
  for (let index = 0; index < listing.members.length; index++) {
    const check = call('moduleCheck', index);
    packedDone += listing.members[index].packed;
    postMessage({type: 'checked', index, check});
    if (check.error !== undefined) break;
  }
  postMessage({type: 'done'});
}

// Member `index` extracted as the tool extracts it: the outcome, and the
// bytes written where a file was written. The file is found as the one
// entry of the extraction directory not in `seen`, not by its name: a name
// that is not UTF-8 reaches the file system and this script decoded in two
// different ways.
function extractMember(index, seen) {
  const result = call('moduleExtract', index);
  if (result.outcome !== 'extracted' && result.outcome !== 'damaged') return result;
  const made = FS.readdir(extractDirectory).filter((entry) => entry !== '.' && entry !== '..' && !seen.has(entry));
  if (made.length !== 1) throw new Error(`the extraction left ${made.length} new files`);
  const path = extractDirectory + '/' + made[0];
  result.bytes = FS.readFile(path);
  // Emptied, not removed: a later member of the same name is then kept,
  // as --extract keeps it, while the memory goes.
  FS.truncate(path, 0);
  seen.add(made[0]);
  return result;
}

function extractOne(index) {
  emptyExtractDirectory();
  const result = extractMember(index, new Set());
  emptyExtractDirectory();
  const transfer = result.bytes ? [result.bytes.buffer] : [];
  postMessage({type: 'file', index, result}, transfer);
}

function extractAll() {
  emptyExtractDirectory();
  const zip = startZip();
  const seen = new Set();
  const problems = [];
  packedDone = 0;
  lastProgress = -Infinity;
  for (let index = 0; index < listing.members.length; index++) {
    const member = listing.members[index];
    const result = extractMember(index, seen);
    packedDone += member.packed;
    if (result.error !== undefined) {
      problems.push(result.error);
      break;
    }
    if (result.problem) problems.push(`${result.shownName || member.name}: ${result.problem}`);
    if (!result.bytes) continue;
    const fault = addToZip(zip, result.shownName, member.date, member.time, result.bytes);
    if (fault) problems.push(`${result.shownName}: ${fault}`);
  }
  emptyExtractDirectory();
  postMessage({type: 'zip', blob: finishZip(zip), files: zip.entries.length, problems});
}

onmessage = (event) => {
  const message = event.data;
  if (message.type === 'open') open(message);
  else if (message.type === 'extract') extractOne(message.index);
  else if (message.type === 'zip') extractAll();
};

// Checks every member of the warm-up archives (base64, from the build), so
// that the decoders run from optimized code by the time a file comes: a
// call that starts on the browser's first, quickly made code stays on it.
function warmUp() {
  for (const archive of warmUpArchives) {
    const bytes = Uint8Array.from(atob(archive), (c) => c.charCodeAt(0));
    HEAPU8.set(bytes, Module._moduleFileBuffer(bytes.length));
    const found = call('moduleOpen');
    for (let index = 0; index < found.members.length; index++) call('moduleCheck', index);
  }
}

Module.onRuntimeInitialized = () => {
  guardFileSystem();
  warmUp();
  postMessage({type: 'ready'});
};
