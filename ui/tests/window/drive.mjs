// Drives the real tarnwick window through WebKitWebDriver as a user would: real clicks and keystrokes, the real
// folder dialog (answered by the shell's test hook), the real core. Started by run.sh, which prepares a scratch
// home and the driver. Prints "N passed, N failed"; exits 1 on any failure.
//
// Environment: WD_URL (driver address), APP (the tarnwick binary), CASE_DIR (the folder the dialog picks),
// OPEN_LOG (where the stand-in default program records what it opened), SHOT_DIR (where pictures go).
import { readFileSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';

const driver = process.env.WD_URL;
const ELLIPSIS = '\u2026';
const ENTER = '\uE007';

async function call(method, path, body) {
  const response = await fetch(driver + path, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const reply = await response.json();
  if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${JSON.stringify(reply.value)}`);
  return reply.value;
}

let passed = 0;
let failed = 0;
function check(name, ok, got) {
  if (ok) passed += 1;
  else failed += 1;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${ok ? '' : ` (got ${JSON.stringify(got)})`}`);
  return ok;
}

const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

async function eventually(read, accept, ms = 10000) {
  const end = Date.now() + ms;
  let value = await read();
  while (!accept(value) && Date.now() < end) {
    await sleep(50);
    value = await read();
  }
  return value;
}

const session = await call('POST', '/session', {
  capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: process.env.APP, args: ['--automation'] } } },
});
const s = `/session/${session.sessionId}`;

const run = script => call('POST', `${s}/execute/sync`, { script, args: [] });
const text = id => run(`return document.getElementById(${JSON.stringify(id)}).textContent;`);
const status = () => text('index-status-text');
const results = () => run('return Array.from(document.querySelectorAll("#results > *"), n => n.textContent);');
const elementId = async css => Object.values(await call('POST', `${s}/element`, { using: 'css selector', value: css }))[0];
const click = async css => call('POST', `${s}/element/${await elementId(css)}/click`, {});
const keys = async (css, value) => call('POST', `${s}/element/${await elementId(css)}/value`, { text: value });
const inputValue = () => run('return document.getElementById("search-input").value;');
const clearInput = () => run(`const input = document.getElementById("search-input"); input.value = "";
  input.dispatchEvent(new Event("input")); return true;`);

async function screenshot(name) {
  const file = join(process.env.SHOT_DIR, name);
  writeFileSync(file, Buffer.from(await call('GET', `${s}/screenshot`), 'base64'));
  console.log(`     picture ${file}`);
}

try {
  check('title', (await call('GET', `${s}/title`)) === 'tarnwick');
  const empty = await eventually(() => run('return document.querySelector("#folder-list .folder-empty")?.textContent;'),
    value => Boolean(value));
  check('fresh start lists no folder', empty === 'No folders yet. Add a folder to index it.', empty);
  check('search box disabled without folders', await run('return document.getElementById("search-input").disabled;'));

  await click('#add-folder');
  const rows = await eventually(() => run('return Array.from(document.querySelectorAll(".folder-path"), n => n.textContent);'),
    value => value.length === 1);
  check('"Add folder" through the dialog lists the chosen folder', rows[0] === process.env.CASE_DIR, rows);
  const summary = await eventually(status, value => value.startsWith('Done \u2014 '));
  check('the add shows its summary', /^Done — \d+ indexed, \d+ unchanged, \d+ removed, \d+ skipped \(\d+ files scanned\)\.$/
    .test(summary), summary);
  const focused = await eventually(() => run('return document.activeElement?.id;'), value => value === 'search-input');
  check('the search box has the focus after adding', focused === 'search-input', focused);

  await keys('#search-input', `lease${ENTER}`);
  check('Enter adds no line break to a keyword query', (await inputValue()) === 'lease', await inputValue());
  const shown = await eventually(results, value => value.length > 0 && value[0] !== 'Add a folder, then search by keyword.');
  const cards = await run('return document.querySelectorAll(".result-card").length;');
  check('typing searches', cards > 0 || JSON.stringify(shown) === '["No matching documents."]', shown);

  if (cards > 0) {
    const path = await run('return document.querySelector(".result-card").dataset.path;');
    await click('.result-card');
    const opened = await eventually(() => (existsSync(process.env.OPEN_LOG) ? readFileSync(process.env.OPEN_LOG, 'utf8') : ''),
      value => value.length > 0);
    check('clicking a result opens it with the default program', opened.includes(path), opened);
  } else {
    console.log('     (no result cards from this core: opening a result is not exercised)');
  }

  await click('#folder-list input[type="checkbox"]');
  const unticked = await eventually(results, value => value[0] === 'Select a folder to search.');
  check('unticking the only folder asks for a folder', unticked[0] === 'Select a folder to search.', unticked);
  await click('#folder-list input[type="checkbox"]');

  await click('#exact-search');
  check('exact hint', (await text('search-hint')).startsWith('Matches the text exactly'));
  await clearInput();
  await keys('#search-input', `lease${ENTER}agreement`);
  check('Enter adds a line break in exact mode', (await inputValue()) === 'lease\nagreement', await inputValue());
  await click('#exact-search');

  await click('#reindex');
  const busy = await status();
  const after = await eventually(status, value => value.startsWith('Done \u2014 '));
  check('"Re-index" ends with a summary', after.startsWith('Done \u2014 ') &&
    (busy === `Re-indexing${ELLIPSIS}` || busy.startsWith('Indexing ') || busy.startsWith('Done')), [busy, after]);
  // The summary can show (from the event) a moment before the command's answer hides Cancel.
  check('Cancel hidden when idle', await eventually(() => run(
    'const b = document.getElementById("cancel-work"); return b.disabled && b.classList.contains("is-inactive");'),
    hidden => hidden === true));

  await sleep(400);
  await screenshot(process.env.SHOT_NAME ?? 'window.png');
} catch (error) {
  check('the run ended without an error', false, String(error?.message ?? error));
} finally {
  await call('DELETE', s).catch(error => console.log(`could not end the session: ${error.message}`));
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
