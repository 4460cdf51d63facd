// A headless Chromium driven through its DevTools protocol over a pipe
// (--remote-debugging-pipe: file descriptors 3 and 4, one JSON message per
// NUL-terminated record), so that the test needs no WebSocket client and no
// package beyond Node itself. Every wait is bounded.
'use strict';
const {spawn} = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

async function launchBrowser(browserPath) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'selfext-web-profile-'));
  const args = ['--headless=new', '--remote-debugging-pipe', `--user-data-dir=${profile}`, '--no-first-run',
    '--no-default-browser-check', '--disable-gpu', '--disable-extensions', '--disable-background-networking',
    '--disable-sync', '--disable-component-update', '--window-size=1200,900', 'about:blank'];
  // Chromium's sandbox refuses to start as root (CI containers run as root).
  if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
  const child = spawn(browserPath, args, {stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe']});
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr = (stderr + chunk).slice(-4000); });
  const toBrowser = child.stdio[3];
  const fromBrowser = child.stdio[4];
  let nextId = 1;
  const pending = new Map();
  const listeners = [];
  let buffered = '';
  fromBrowser.on('data', (chunk) => {
    buffered += chunk.toString('utf8');
    let end;
    while ((end = buffered.indexOf('\0')) >= 0) {
      const message = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      if (message.id !== undefined && pending.has(message.id)) {
        const {resolve, reject, method} = pending.get(message.id);
        pending.delete(message.id);
        if (message.error) reject(new Error(`${method}: ${message.error.message}`));
        else resolve(message.result);
      } else if (message.method) {
        for (const listener of listeners.slice()) listener(message);
      }
    }
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  child.on('exit', () => {
    for (const {reject, method} of pending.values()) reject(new Error(`${method}: the browser ended\n${stderr}`));
    pending.clear();
  });

  function send(method, params = {}, sessionId = undefined) {
    const id = nextId++;
    const message = {id, method, params};
    if (sessionId) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      pending.set(id, {resolve, reject, method});
      toBrowser.write(JSON.stringify(message) + '\0');
    });
  }

  // The first event for which `test` holds, within `milliseconds`.
  function waitForEvent(test, milliseconds, what) {
    return new Promise((resolve, reject) => {
      const listener = (message) => {
        if (!test(message)) return;
        clearTimeout(timer);
        listeners.splice(listeners.indexOf(listener), 1);
        resolve(message);
      };
      const timer = setTimeout(() => {
        listeners.splice(listeners.indexOf(listener), 1);
        reject(new Error(`timed out after ${milliseconds} ms waiting for ${what}`));
      }, milliseconds);
      listeners.push(listener);
    });
  }

  async function close() {
    try {
      await Promise.race([send('Browser.close'), new Promise((r) => setTimeout(r, 3000))]);
    } catch (e) {
      // Ending anyway.
    }
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    await exited;
    clearTimeout(timer);
    fs.rmSync(profile, {recursive: true, force: true});
  }

  // Ends the browser at once, for a test that ran out of time.
  function kill() {
    child.kill('SIGKILL');
    fs.rmSync(profile, {recursive: true, force: true});
  }

  return {send, waitForEvent, listeners, close, kill};
}

// A page of its own in `browser`: commands sent to it, and evaluation of an
// expression whose value comes back as JSON.
async function openPage(browser) {
  const {targetId} = await browser.send('Target.createTarget', {url: 'about:blank'});
  const {sessionId} = await browser.send('Target.attachToTarget', {targetId, flatten: true});
  const send = (method, params) => browser.send(method, params, sessionId);
  async function evaluate(expression) {
    const result = await send('Runtime.evaluate', {expression, awaitPromise: true, returnByValue: true});
    if (result.exceptionDetails) throw new Error(`${expression}: ${JSON.stringify(result.exceptionDetails)}`);
    return result.result.value;
  }
  // Polls `expression` until it is true, within `milliseconds`.
  async function waitUntil(expression, milliseconds) {
    const end = Date.now() + milliseconds;
    for (;;) {
      if (await evaluate(expression)) return;
      if (Date.now() > end) throw new Error(`timed out after ${milliseconds} ms waiting for ${expression}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  return {sessionId, send, evaluate, waitUntil};
}

module.exports = {launchBrowser, openPage};
