// A .zip of stored entries, built in the worker from the extracted members:
// every member keeps its MS-DOS date and time words as they stand in the
// archive (the .zip format holds the same two words), and its bytes are
// stored as they are, so that any unzip gives back what --extract writes.
// No ZIP64, whose sizes only a .zip past 4 GB or 65535 entries needs: the
// page's .zip holds at most zipMostBytes, so that the members of a hostile
// file, decoded one at a time, cannot pile up without bound in it.
'use strict';

const zipLocalSignature = 0x04034b50;
const zipCentralSignature = 0x02014b50;
const zipEndSignature = 0x06054b50;
const zipLocalHeaderLength = 30;
const zipCentralHeaderLength = 46;
const zipEndLength = 22;
const zipVersionNeeded = 10;       // 1.0: stored entries only
const zipUtf8Flag = 0x0800;        // the name is UTF-8
const zipMostBytes = 1024 * 1024 * 1024;  // within what a 32-bit size or offset holds
const zipMostEntries = 0xFFFF;

// The CRC-32 of the .zip format (reflected, polynomial 0xEDB88320), one
// table of 256 entries made once.
const crc32Table = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  let crc = 0xFFFFFFFF;
  for (let i = 0; i < bytes.length; i++) crc = crc32Table[(crc ^ bytes[i]) & 0xFF] ^ (crc >>> 8);
  return (crc ^ 0xFFFFFFFF) >>> 0;
}

function startZip() {
  return {parts: [], entries: [], offset: 0};
}

// The fields of the local and the central header, which repeat each other.
function zipCommonFields(view, at, entry) {
  view.setUint16(at, zipVersionNeeded, true);
  view.setUint16(at + 2, entry.flags, true);
  view.setUint16(at + 4, 0, true);  // stored
  view.setUint16(at + 6, entry.time, true);
  view.setUint16(at + 8, entry.date, true);
  view.setUint32(at + 10, entry.crc, true);
  view.setUint32(at + 14, entry.size, true);
  view.setUint32(at + 18, entry.size, true);
  view.setUint16(at + 22, entry.name.length, true);
  view.setUint16(at + 24, 0, true);  // no extra field
}

// Adds one file; gives why it was left out, or '' when it was added.
function addToZip(zip, name, date, time, bytes) {
  const encodedName = new TextEncoder().encode(name);
  const length = zipLocalHeaderLength + encodedName.length + bytes.length;
  if (zip.entries.length >= zipMostEntries || zip.offset + length > zipMostBytes)
    return 'left out of the .zip, which holds at most 1 GB and 65535 files: download it on its own';
  const entry = {
    name: encodedName, date, time, crc: crc32(bytes), size: bytes.length, offset: zip.offset,
    flags: /[^\x20-\x7e]/.test(name) ? zipUtf8Flag : 0,
  };
  const header = new Uint8Array(zipLocalHeaderLength + encodedName.length);
  const view = new DataView(header.buffer);
  view.setUint32(0, zipLocalSignature, true);
  zipCommonFields(view, 4, entry);
  header.set(encodedName, zipLocalHeaderLength);
  zip.parts.push(new Blob([header, bytes]));
  zip.entries.push(entry);
  zip.offset += length;
  return '';
}

function finishZip(zip) {
  const directory = [];
  let directoryLength = 0;
  for (const entry of zip.entries) {
    const header = new Uint8Array(zipCentralHeaderLength + entry.name.length);
    const view = new DataView(header.buffer);
    view.setUint32(0, zipCentralSignature, true);
    view.setUint16(4, zipVersionNeeded, true);  // made by: MS-DOS, 1.0
    zipCommonFields(view, 6, entry);
    // Comment length, disk number, internal and external attributes: none.
    view.setUint32(42, entry.offset, true);
    header.set(entry.name, zipCentralHeaderLength);
    directory.push(header);
    directoryLength += header.length;
  }
  const end = new Uint8Array(zipEndLength);
  const view = new DataView(end.buffer);
  view.setUint32(0, zipEndSignature, true);
  view.setUint16(8, zip.entries.length, true);
  view.setUint16(10, zip.entries.length, true);
  view.setUint32(12, directoryLength, true);
  view.setUint32(16, zip.offset, true);
  return new Blob([...zip.parts, ...directory, end], {type: 'application/zip'});
}
