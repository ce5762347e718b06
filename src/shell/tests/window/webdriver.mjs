// Drives the real tarnwick window as a user would, through the W3C WebDriver
// protocol (WebKitWebDriver), with Node's built-in fetch.
import { writeFileSync } from 'node:fs';

const base = process.env.WD_URL;
const sleep = ms => new Promise(r => setTimeout(r, ms));

async function wd(method, path, body) {
  for (let attempt = 0; ; attempt++) {
    try {
      const res = await fetch(base + path, {
        method, headers: { 'content-type': 'application/json' }, body: body ? JSON.stringify(body) : undefined,
      });
      const json = await res.json();
      if (!res.ok) throw new Error(`${method} ${path} -> ${res.status} ${JSON.stringify(json)}`);
      return json.value;
    } catch (e) {
      // The driver may still be starting.
      if (attempt < 50 && String(e).includes('fetch failed')) { await sleep(100); continue; }
      throw e;
    }
  }
}

let passed = 0;
let failed = 0;
const check = (name, ok, got) => {
  ok ? passed++ : failed++;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${ok ? '' : ' got ' + JSON.stringify(got)}`);
};

const session = await wd('POST', '/session', { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': {
  binary: process.env.APP, args: ['--automation'] } } } });
const s = `/session/${session.sessionId}`;
const find = async css => Object.values(await wd('POST', `${s}/element`, { using: 'css selector', value: css }))[0];
const text = async css => wd('GET', `${s}/element/${await find(css)}/text`);
const click = async css => wd('POST', `${s}/element/${await find(css)}/click`, {});
const run = (script, ...args) => wd('POST', `${s}/execute/sync`, { script, args });
async function waitFor(name, read, accept, ms = 10000) {
  const end = Date.now() + ms;
  let value;
  while (Date.now() < end) {
    try { value = await read(); if (accept(value)) break; } catch (_) { /* not there yet */ }
    await sleep(50);
  }
  check(name, accept(value), value);
  return value;
}

try {
  check('title', (await wd('GET', `${s}/title`)) === 'tarnwick');
  check('page from the app scheme', (await wd('GET', `${s}/url`)) === 'tarnwick://localhost/index.html');
  await waitFor('empty folder list', () => text('#folder-list'),
    t => t === 'No folders yet. Add a folder to index it.');
  check('search box disabled without folders', (await run('return document.getElementById("search-input").disabled')));

  await click('#add-folder');
  await waitFor('added folder listed', () => text('#folder-list .folder-path'), t => t.endsWith('/cases/Brief Folder'));
  await waitFor('summary shown', () => run('return document.getElementById("index-status-text").textContent'),
    t => t.startsWith('Done — 0 indexed'));
  // The summary can show (from the event) a moment before the command's answer hides Cancel.
  await waitFor('Cancel hidden when idle',
    () => run('return document.getElementById("cancel-work").classList.contains("is-inactive")'), hidden => hidden === true);

  await wd('POST', `${s}/element/${await find('#search-input')}/value`, { text: 'contract' });
  await waitFor('query answered', () => text('#results'), t => t === 'No matching documents.');

  await click('#folder-list input[type=checkbox]');
  await waitFor('unticked: select a folder', () => text('#results'), t => t === 'Select a folder to search.');
  check('search-all unticked', !(await run('return document.getElementById("search-all").checked')));
  await click('#folder-list input[type=checkbox]');
  await waitFor('ticked again', () => text('#results'), t => t === 'No matching documents.');

  const listing = await wd('POST', `${s}/execute/async`, { script:
    'const done = arguments[arguments.length - 1];' +
    'window.__TARNWICK__.core.invoke("list_folders", {}).then(done, e => done(String(e)));', args: [] });
  check('registry through invoke', listing?.folders?.length === 1 && listing.needs_reindex === false, listing);

  writeFileSync(`${process.env.SHOTS}/webdriver-window.png`, Buffer.from(await wd('GET', `${s}/screenshot`), 'base64'));
} catch (e) {
  failed++;
  console.log('FAIL', e.message);
} finally {
  await wd('DELETE', s).catch(e => console.log('closing the session failed:', e.message));
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
