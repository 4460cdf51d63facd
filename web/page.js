// The page: takes a file, hands it to the worker, and shows what comes back
// as selfext-make shows it: the --list table, each member's --test verdict,
// the damage to the archive, and the files --extract would write, to
// download one by one or together as a .zip. All the reading and decoding
// is the worker's, so a large or hostile file never stalls the page; Stop
// ends the worker outright.
'use strict';

// The largest file the page reads: with a member's decoded bytes (at most
// as much again, worker.js) it stays well inside what a tab may take.
const fileLimit = 512 * 1024 * 1024;

const $ = (id) => document.getElementById(id);
let worker = null;
let fileName = '';
let listing = null;
let packedTotal = 0;
let damaged = 0;
let unchecked = 0;
let checked = 0;
let started = 0;  // when the file was chosen: the time shown runs from there

function startWorker() {
  if (worker) worker.terminate();
  const source = URL.createObjectURL(new Blob([selfextWorkerSource], {type: 'text/javascript'}));
  worker = new Worker(source);
  URL.revokeObjectURL(source);
  worker.onmessage = (event) => handlers[event.data.type](event.data);
  worker.onerror = (event) => {
    finishRun(false);
    addMessage(`The reader stopped: ${event.message || 'an error in the worker'}`);
  };
}

function setStatus(text) { $('status').textContent = text; }

function addMessage(text) {
  const item = document.createElement('li');
  item.textContent = text;
  $('messages').append(item);
}

function cell(row, text, className) {
  const td = row.insertCell();
  td.textContent = text;
  if (className) td.className = className;
  return td;
}

// The worker is busy from a file's opening to its last check, and while
// it extracts: the meter shows, and nothing else may be asked of it.
function startRun(total) {
  packedTotal = total;
  $('progress').value = 0;
  $('meter').hidden = false;
  $('all').disabled = true;
  for (const button of document.querySelectorAll('tbody button')) button.disabled = true;
  document.body.dataset.state = 'busy';
}

function finishRun(ready) {
  $('meter').hidden = true;
  $('all').disabled = !ready;
  for (const button of document.querySelectorAll('tbody button')) button.disabled = !ready;
  document.body.dataset.state = ready ? 'done' : 'stopped';
}

function openFile(file) {
  if (!file) return;
  fileName = file.name;
  listing = null;
  damaged = unchecked = checked = 0;
  $('messages').replaceChildren();
  $('members').hidden = true;
  $('all').hidden = true;
  delete document.body.dataset.milliseconds;
  if (file.size > fileLimit) {
    setStatus('');
    addMessage(`${fileName}: more than ${fileLimit} bytes, more than this page reads`);
    document.body.dataset.state = 'stopped';
    return;
  }
  setStatus(`Reading ${fileName}…`);
  started = performance.now();
  startRun(file.size);
  file.arrayBuffer().then(
    (bytes) => worker.postMessage({type: 'open', name: fileName, bytes}, [bytes]),
    (error) => {
      finishRun(false);
      addMessage(`${fileName}: cannot be read: ${error.message}`);
    });
}

function showListing(found) {
  listing = found;
  const body = $('members').tBodies[0];
  body.replaceChildren();
  found.members.forEach((member, index) => {
    const row = body.insertRow();
    cell(row, member.name, 'name');
    cell(row, member.method, 'number');
    cell(row, member.packed, 'number');
    cell(row, member.size, 'number');
    cell(row, member.ratio, 'number');
    const [date, time] = member.stamp.split(' ');
    cell(row, date);
    cell(row, time);
    cell(row, member.crc);
    cell(row, 'waiting', 'check');
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = 'Download';
    button.disabled = true;
    button.onclick = () => {
      startRun(member.packed);
      worker.postMessage({type: 'extract', index});
    };
    row.insertCell().append(button);
  });
  $('count').textContent = found.count;
  $('packed').textContent = found.packed;
  $('size').textContent = found.size;
  $('ratio').textContent = found.ratio;
  for (const cellId of ['packed', 'size', 'ratio']) $(cellId).className = 'number';
  $('members').hidden = false;
  $('all').hidden = found.members.length === 0;
  if (found.damage) addMessage(`${fileName}: ${found.damage}`);
  for (const member of found.members) if (member.damage) addMessage(`${fileName}: ${member.damage}`);
  packedTotal = found.packed;
  const kind = found.offset === 0 ? 'a plain archive' : `a self-extracting file, its archive at offset ${found.offset}`;
  setStatus(`${fileName}: ${kind}; checking…`);
}

function save(blob, name) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

// A .zip named after the file: SETUP.EXE gives SETUP.zip.
function zipName() {
  const base = fileName.replace(/\.[^.]*$/, '');
  return (base || 'archive') + '.zip';
}

const handlers = {
  ready() {
    setStatus('Ready: choose a file.');
    document.body.dataset.state = 'ready';
  },
  error(message) {
    finishRun(false);
    setStatus('');
    addMessage(message.message);
  },
  listing(message) { showListing(message.listing); },
  progress(message) { $('progress').value = packedTotal === 0 ? 1 : Math.min(1, message.done / packedTotal); },
  checked(message) {
    const td = $('members').tBodies[0].rows[message.index].cells[8];
    const member = listing.members[message.index];
    const {check} = message;
    checked++;
    if (check.error !== undefined) {
      td.textContent = 'not checked';
      addMessage(check.error);
      return;
    }
    td.textContent = check.verdict;
    td.className = 'check ' + (check.good ? 'ok' : 'bad');
    if (check.good) return;
    if (check.notChecked) unchecked++;
    else damaged++;
    // Named as the tool names it: by its name, or by its place where it has none.
    const label = member.name === '' ? `member ${message.index + 1} (no name)` : member.name;
    addMessage(`${label}: ${check.verdict}`);
  },
  done() {
    const milliseconds = performance.now() - started;
    finishRun(true);
    const count = listing.members.length;
    $('summary').textContent = `${checked} member${checked === 1 ? '' : 's'} tested, ${damaged} damaged` +
                               (unchecked === 0 ? '' : `, ${unchecked} not checked`);
    const seconds = (milliseconds / 1000).toFixed(2);
    setStatus(`${fileName}: ${count} member${count === 1 ? '' : 's'} checked in ${seconds} s.`);
    document.body.dataset.milliseconds = milliseconds.toFixed(1);
  },
  file(message) {
    finishRun(true);
    const {result} = message;
    if (result.error !== undefined) addMessage(result.error);
    else if (result.problem) {
      addMessage(`${result.shownName || listing.members[message.index].name}: ${result.problem}`);
    }
    if (result.bytes) save(new Blob([result.bytes]), result.shownName);
  },
  zip(message) {
    finishRun(true);
    for (const problem of message.problems) addMessage(problem);
    if (message.files > 0) save(message.blob, zipName());
    else addMessage('No member could be extracted: no .zip made.');
  },
};

$('chooser').onchange = () => openFile($('chooser').files[0]);
$('all').onclick = () => {
  startRun(listing.packed);
  worker.postMessage({type: 'zip'});
};
$('stop').onclick = () => {
  startWorker();
  finishRun(false);
  $('all').disabled = true;
  addMessage('Stopped.');
};
const drop = $('drop');
drop.ondragover = (event) => {
  event.preventDefault();
  drop.classList.add('over');
};
drop.ondragleave = () => drop.classList.remove('over');
drop.ondrop = (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  openFile(event.dataTransfer.files[0]);
};
startWorker();
