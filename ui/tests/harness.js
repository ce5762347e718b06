'use strict';

// Runs the registered page tests one after another, each on a fresh copy of the real page in a frame, and sends
// every line to the runner that served this page.

const registered = [];
let frameCount = 0;

function test(name, fn) {
  registered.push({ name, fn });
}

function sendLine(body) {
  return fetch('/report', { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) })
    .catch(() => {});
}

const nextTask = () => new Promise(resolve => setTimeout(resolve, 0));

class CheckFailed extends Error {}

class Checks {
  constructor() {
    this.failures = [];
  }
  ok(condition, label) {
    if (!condition) this.failures.push(label);
    return Boolean(condition);
  }
  eq(actual, expected, label) {
    const a = JSON.stringify(actual);
    const e = JSON.stringify(expected);
    return this.ok(a === e, `${label}: got ${a}, want ${e}`);
  }
  // Stops the test when a precondition of the following steps fails.
  must(condition, label) {
    if (!this.ok(condition, label)) throw new CheckFailed(label);
  }
}

// One loaded copy of the page. With `shell`, the stand-in core is installed before main.js runs.
class Page {
  constructor(frame, checks) {
    this.frame = frame;
    this.win = frame.contentWindow;
    this.doc = this.win.document;
    this.stub = this.win.__stub ?? null;
    this.checks = checks;
  }

  static async open(checks, { shell = true, query = '' } = {}) {
    const frame = document.createElement('iframe');
    frame.width = '900';
    frame.height = '720';
    frame.src = `/index.html?${shell ? 'stub' : 'plain'}&frame=${++frameCount}${query}`;
    const loaded = new Promise(resolve => frame.addEventListener('load', resolve, { once: true }));
    document.body.append(frame);
    await loaded;
    await nextTask();
    return new Page(frame, checks);
  }

  $(id) {
    return this.doc.getElementById(id);
  }
  all(selector) {
    return Array.from(this.doc.querySelectorAll(selector));
  }
  text(id) {
    return this.$(id).textContent;
  }
  status() {
    return this.text('index-status-text');
  }
  resultsText() {
    return this.all('#results > *').map(node => node.textContent);
  }
  folderPaths() {
    return this.all('#folder-list .folder-path').map(node => node.textContent);
  }
  ticks() {
    return this.all('#folder-list input[type="checkbox"]').map(box => box.checked);
  }
  folderBox(path) {
    return this.all('#folder-list input[type="checkbox"]').find(box => box.dataset.folder === path);
  }
  cancelShown() {
    const button = this.$('cancel-work');
    return !button.disabled && !button.classList.contains('is-inactive');
  }

  calls(cmd) {
    return this.stub.calls.filter(call => call.cmd === cmd);
  }
  pendingCall(cmd) {
    return this.stub.calls.find(call => call.cmd === cmd && !call.settled);
  }
  // Settles the oldest pending call of `cmd`: answers it with `value`, or rejects it with the failure text.
  async settleCall(cmd, outcome, value) {
    const call = this.pendingCall(cmd);
    this.checks.must(call, `a pending ${cmd} call to settle`);
    call[outcome](value);
    await this.settle();
    return call;
  }
  answer(cmd, value) {
    return this.settleCall(cmd, 'resolve', value);
  }
  fail(cmd, text) {
    return this.settleCall(cmd, 'reject', text);
  }
  async emit(name, payload) {
    this.stub.emit(name, payload);
    await this.settle();
  }

  async settle() {
    await nextTask();
    await nextTask();
  }
  async advance(ms) {
    this.stub.clock.advance(ms);
    await this.settle();
  }
  async type(text) {
    const input = this.$('search-input');
    input.value = text;
    input.dispatchEvent(new this.win.Event('input', { bubbles: true }));
    await this.settle();
  }
  async click(target) {
    (typeof target === 'string' ? this.$(target) : target).click();
    await this.settle();
  }
  key(target, key) {
    const event = new this.win.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
    target.dispatchEvent(event);
    return event.defaultPrevented;
  }

  // Starts the page with the given registry, as list_folders answers it.
  async boot(folders, needsReindex = false) {
    await this.answer('list_folders', { folders, needs_reindex: needsReindex });
  }
  // Types a query and lets the debounce timer run, leaving one search_documents call pending.
  async search(text) {
    const before = this.calls('search_documents').length;
    await this.type(text);
    await this.advance(250);
    const sent = this.calls('search_documents');
    return sent.length > before ? sent.at(-1) : null;
  }

  close() {
    if (this.stub) {
      this.checks.eq(this.stub.pageErrors, [], 'uncaught errors in the page');
      this.checks.eq(this.stub.violations, [], 'content security policy violations');
    }
    this.frame.remove();
  }
}

async function runAll() {
  let passed = 0;
  let failed = 0;
  for (const { name, fn } of registered) {
    const checks = new Checks();
    const pages = [];
    const openPage = async options => {
      const page = await Page.open(checks, options);
      pages.push(page);
      return page;
    };
    try {
      await fn({ checks, openPage });
    } catch (error) {
      if (!(error instanceof CheckFailed)) checks.failures.push(`threw ${error?.stack ?? error}`);
    }
    for (const page of pages) page.close();
    if (checks.failures.length === 0) {
      passed += 1;
      await sendLine({ line: `ok   ${name}` });
    } else {
      failed += 1;
      await sendLine({ line: `FAIL ${name}` });
      for (const failure of checks.failures) await sendLine({ line: `       ${failure}` });
    }
  }
  await sendLine({ done: true, passed, failed });
}

window.addEventListener('load', () => {
  runAll().catch(error => sendLine({ line: `harness error: ${error?.stack ?? error}`, done: true, passed: 0, failed: 1 }));
});
