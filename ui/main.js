'use strict';

// The whole page talks to the core through the object the desktop shell injects before this script runs:
// `core.invoke(command, args) -> Promise` and `event.listen(name, handler)`. Opened in a plain browser, neither
// exists and the page says so instead of failing.

const NOT_IN_SHELL_MESSAGE =
  'The application interface is not available. Open this page inside the tarnwick application, ' +
  'not directly in a browser.';
const SEARCH_LIMIT = 25;
const SEARCH_DELAY_MS = 250;
const SEARCH_FAILED = 'Search failed: ';
const OPEN_FAILED = 'Open failed: ';

const shellApi = window.__TARNWICK__;
const invoke = typeof shellApi?.core?.invoke === 'function' ? shellApi.core.invoke.bind(shellApi.core) : null;
const listen = typeof shellApi?.event?.listen === 'function' ? shellApi.event.listen.bind(shellApi.event) : null;

const byId = id => document.getElementById(id);
const addFolderButton = byId('add-folder');
const reindexButton = byId('reindex');
const searchAllLabel = byId('search-all-label');
const searchAllBox = byId('search-all');
const folderList = byId('folder-list');
const statusText = byId('index-status-text');
const cancelButton = byId('cancel-work');
const searchInput = byId('search-input');
const exactBox = byId('exact-search');
const searchHint = byId('search-hint');
const results = byId('results');

// Hints as [tag, text] parts, built as nodes so that no markup string is ever parsed here.
const normalHint = [
  [null, 'Separate keywords with '], ['code', '"'], [null, '. Use '], ['code', '\\"'],
  [null, ' to search for a quotation mark.'],
];
const exactHint = [[null, 'Matches the text exactly, including spaces, punctuation, and line breaks.']];

let searchTimer = null;
let indexing = false;
let searchSeq = 0;
let searchInFlight = false;
let indexCancelReady = false;
let searchCancelReady = false;
let pickingFolder = false;
const folderChecks = new Map();

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function errorText(error) {
  return error instanceof Error ? error.message : String(error);
}

function requireShell() {
  if (!invoke) throw new Error(NOT_IN_SHELL_MESSAGE);
  return invoke;
}

// Calls whose answer nobody looks at (cancel_work): a failure must not surface as an unhandled rejection.
function invokeAndForget(command) {
  try {
    Promise.resolve(invoke(command, {})).catch(() => {});
  } catch {
    // ignored on purpose, like a rejected answer
  }
}

function setIndexStatus(text, tooltip) {
  const content = text == null ? '' : String(text);
  statusText.textContent = content;
  statusText.title = tooltip || content;
  statusText.classList.toggle('is-progress', Boolean(tooltip));
}

// A search or open failure describes that one attempt; a later success makes it untrue, so it goes. Other texts
// (summaries, progress, "Search cancelled.") are left alone.
function clearStaleFailure() {
  const text = statusText.textContent;
  if (text.startsWith(SEARCH_FAILED) || text.startsWith(OPEN_FAILED)) setIndexStatus('');
}

function fileName(path) {
  const text = String(path ?? '');
  const tail = text.slice(Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\')) + 1);
  return tail || text;
}

function updateCancelButton() {
  const active = (indexing && indexCancelReady) || (searchInFlight && searchCancelReady);
  cancelButton.disabled = !active;
  cancelButton.classList.toggle('is-inactive', !active);
}

function syncHint() {
  const parts = exactBox.checked ? exactHint : normalHint;
  searchHint.replaceChildren(...parts.map(([tag, text]) => (tag ? element(tag, '', text) : text)));
}

function folderBoxes() {
  return Array.from(folderList.querySelectorAll('input[type="checkbox"]'));
}

function selectedFolders() {
  return folderBoxes().filter(box => box.checked).map(box => box.dataset.folder);
}

function syncSearchAll() {
  const boxes = folderBoxes();
  const ticked = boxes.filter(box => box.checked).length;
  searchAllBox.checked = boxes.length > 0 && ticked === boxes.length;
  searchAllBox.indeterminate = ticked > 0 && ticked < boxes.length;
}

function renderFolders(folders) {
  const paths = Array.isArray(folders) ? folders.map(String) : [];
  const known = new Set(paths);
  for (const path of Array.from(folderChecks.keys())) {
    if (!known.has(path)) folderChecks.delete(path);
  }
  folderList.replaceChildren();

  const hasFolders = paths.length > 0;
  searchAllLabel.hidden = !hasFolders;
  reindexButton.disabled = indexing || !hasFolders;
  addFolderButton.disabled = indexing;
  searchInput.disabled = indexing || !hasFolders;
  exactBox.disabled = indexing;
  searchAllBox.disabled = indexing || !hasFolders;

  if (!hasFolders) {
    folderList.append(element('li', 'folder-empty', 'No folders yet. Add a folder to index it.'));
    return;
  }

  for (const path of paths) {
    if (!folderChecks.has(path)) folderChecks.set(path, true);
    const box = element('input');
    box.type = 'checkbox';
    box.dataset.folder = path;
    box.checked = folderChecks.get(path);
    box.disabled = indexing;
    box.addEventListener('change', () => {
      folderChecks.set(path, box.checked);
      syncSearchAll();
      scheduleSearch();
    });

    const choice = element('label', 'folder-choice');
    choice.append(box, element('span', 'folder-path', path));

    const remove = element('button', 'btn-remove', 'Remove');
    remove.type = 'button';
    remove.disabled = indexing;
    remove.addEventListener('click', () => removeFolder(path));

    const row = element('li', 'folder-row');
    row.append(choice, remove);
    folderList.append(row);
  }
  syncSearchAll();
}

function emptyStateText() {
  const text = searchInput.value.trim();
  if (text && selectedFolders().length === 0 && folderBoxes().length > 0) return 'Select a folder to search.';
  if (text) return 'No matching documents.';
  return 'Add a folder, then search by keyword.';
}

// The snippet is the only HTML the page accepts, and only <mark> is meant to be in it. It is parsed into a
// detached document (which runs no script and loads nothing) and copied node by node, so any other element keeps
// its text but loses its tag and attributes.
function snippetFragment(html) {
  const parsed = new DOMParser().parseFromString(`<body>${String(html ?? '')}`, 'text/html');
  const copy = (from, to) => {
    for (const node of from.childNodes) {
      if (node.nodeType === Node.TEXT_NODE) {
        to.append(node.data);
      } else if (node.nodeType === Node.ELEMENT_NODE) {
        if (node.localName === 'mark') {
          const mark = document.createElement('mark');
          copy(node, mark);
          to.append(mark);
        } else {
          copy(node.localName === 'template' ? node.content : node, to);
        }
      }
    }
  };
  const fragment = document.createDocumentFragment();
  copy(parsed.body, fragment);
  return fragment;
}

function renderResults(hits) {
  const list = Array.isArray(hits) ? hits.slice(0, SEARCH_LIMIT) : [];
  results.replaceChildren();
  if (list.length === 0) {
    results.append(element('p', 'empty-state', emptyStateText()));
    return;
  }
  for (const hit of list) {
    const path = String(hit?.file_path ?? '');
    const card = element('div', 'result-card');
    card.setAttribute('role', 'button');
    card.tabIndex = 0;
    card.dataset.path = path;
    const snippet = element('p', 'result-snippet');
    snippet.append(snippetFragment(hit?.snippet));
    card.append(
      element('p', 'result-title', String(hit?.file_name ?? '')),
      element('p', 'result-folder', String(hit?.parent_folder ?? '')),
      snippet,
    );
    card.addEventListener('click', () => openDocument(path));
    card.addEventListener('keydown', event => {
      if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        openDocument(path);
      }
    });
    results.append(card);
  }
}

async function openDocument(path) {
  try {
    await requireShell()('open_file', { path });
    clearStaleFailure();
  } catch (error) {
    console.error('[tarnwick:open]', error);
    setIndexStatus(OPEN_FAILED + errorText(error));
  }
}

// `mayRefresh` is false for the search run after a refresh, so that a failure of it cannot start another refresh.
async function runSearch(mayRefresh = true) {
  const seq = ++searchSeq;
  const exact = exactBox.checked;
  const query = exact ? searchInput.value : searchInput.value.trim();
  const folders = selectedFolders();

  if (query.length === 0 || folders.length === 0) {
    if (searchInFlight && invoke) invokeAndForget('cancel_work');
    searchInFlight = false;
    searchCancelReady = false;
    updateCancelButton();
    renderResults([]);
    return;
  }

  searchInFlight = true;
  searchCancelReady = false;
  updateCancelButton();
  let failed = false;
  try {
    const hits = await requireShell()('search_documents', { query, folders, limit: SEARCH_LIMIT, exact });
    if (seq === searchSeq) {
      renderResults(hits);
      clearStaleFailure();
    }
  } catch (error) {
    console.error(error);
    if (seq === searchSeq) {
      failed = true;
      // The cards of an earlier query must not stand under this query's failure, and "No matching documents."
      // would claim that it ran.
      results.replaceChildren();
      setIndexStatus(SEARCH_FAILED + errorText(error));
    }
  } finally {
    if (seq === searchSeq) {
      searchInFlight = false;
      searchCancelReady = false;
      updateCancelButton();
    }
  }
  if (failed && mayRefresh) await refreshIfMarked();
}

// The core marks the index for rebuilding when a failed search found its files damaged; the page goes by that mark
// alone, never by the failure text. One look per failure, none during an indexing action. A refresh that ran to its
// end runs the search box's query again, so that its results take the failure's place; that search cannot set off
// another refresh.
async function refreshIfMarked() {
  if (indexing || !invoke) return;
  let listing;
  try {
    listing = await invoke('list_folders', {});
  } catch (error) {
    // The search failure already shown stays the more useful text.
    console.error(error);
    return;
  }
  if (!markedForRefresh(listing)) return;
  const completed = await refreshIndex();
  if (completed) await runSearch(false);
}

function scheduleSearch() {
  clearTimeout(searchTimer);
  searchTimer = setTimeout(runSearch, SEARCH_DELAY_MS);
}

function summaryMessage(summary) {
  return `${summary.cancelled ? 'Cancelled' : 'Done'} — ${summary.indexed} indexed, ` +
    `${summary.unchanged ?? 0} unchanged, ${summary.removed} removed, ${summary.skipped} skipped ` +
    `(${summary.total} files scanned).`;
}

function applySummary(summary) {
  renderFolders(summary?.folders);
  setIndexStatus(summaryMessage(summary ?? {}));
}

function setControlsEnabled(enabled) {
  const hasFolders = folderBoxes().length > 0;
  addFolderButton.disabled = !enabled;
  exactBox.disabled = !enabled;
  reindexButton.disabled = !enabled || !hasFolders;
  searchInput.disabled = !enabled || !hasFolders;
  searchAllBox.disabled = !enabled || !hasFolders;
  for (const control of folderList.querySelectorAll('input, button')) control.disabled = !enabled;
}

// Runs one indexing action at a time with the controls locked; resolves to true when the action succeeded.
async function withIndexing(action, busyText) {
  if (indexing) return false;
  indexing = true;
  indexCancelReady = false;
  setControlsEnabled(false);
  updateCancelButton();
  setIndexStatus(busyText);
  let succeeded = false;
  try {
    await action(requireShell());
    succeeded = true;
  } catch (error) {
    console.error(error);
    setIndexStatus(errorText(error));
  } finally {
    indexing = false;
    indexCancelReady = false;
    updateCancelButton();
    setControlsEnabled(true);
  }
  return succeeded;
}

async function addFolder(path) {
  const added = await withIndexing(async call => {
    applySummary(await call('add_folder', { path }));
    runSearch();
  }, 'Indexing…');
  if (added) searchInput.focus();
}

function removeFolder(path) {
  return withIndexing(async call => {
    const summary = await call('remove_folder', { path });
    folderChecks.delete(path);
    applySummary(summary);
    runSearch();
  }, 'Removing folder…');
}

function reindexFolders() {
  return withIndexing(async call => {
    applySummary(await call('reindex_folders', {}));
    runSearch();
  }, 'Re-indexing…');
}

// The core's list_folders answer says the index was rebuilt or found damaged and there are folders to fill it from.
function markedForRefresh(listing) {
  return listing?.needs_reindex === true && Array.isArray(listing.folders) && listing.folders.length > 0;
}

// Brings a rebuilt index up to date with the folders; unlike "Re-index" it runs no search. Resolves to true when the
// refresh ran to its end (it answered and was not cancelled).
async function refreshIndex() {
  let completed = false;
  await withIndexing(async call => {
    const summary = await call('reindex_folders', {});
    applySummary(summary);
    completed = summary?.cancelled !== true;
  }, 'Refreshing the index…');
  return completed;
}

async function chooseFolder() {
  // The native dialog is modal, but a second request must not queue up behind it either.
  if (pickingFolder) return;
  pickingFolder = true;
  let path;
  try {
    path = await requireShell()('select_folder_dialog', {});
  } catch (error) {
    console.error(error);
    setIndexStatus(errorText(error));
    return;
  } finally {
    pickingFolder = false;
  }
  if (typeof path === 'string' && path !== '') await addFolder(path);
}

async function loadFolders() {
  if (!invoke) {
    renderFolders([]);
    setIndexStatus(NOT_IN_SHELL_MESSAGE);
    return;
  }
  try {
    const listing = await invoke('list_folders', {});
    const folders = Array.isArray(listing?.folders) ? listing.folders : [];
    renderFolders(folders);
    if (markedForRefresh(listing)) await refreshIndex();
  } catch (error) {
    console.error(error);
    setIndexStatus('Could not load folders: ' + errorText(error));
  }
}

function cancelWork() {
  if (!invoke) return;
  invokeAndForget('cancel_work');
  if (indexing) {
    // The action ends when its command answers with a cancelled summary.
    setIndexStatus('Cancelling…');
    return;
  }
  if (searchInFlight) {
    searchSeq += 1;
    searchInFlight = false;
    searchCancelReady = false;
    updateCancelButton();
    setIndexStatus('Search cancelled.');
  }
}

function onWorkStarted() {
  if (indexing) indexCancelReady = true;
  if (searchInFlight) searchCancelReady = true;
  updateCancelButton();
}

function onIndexProgress(progress) {
  if (!progress) return;
  const done = progress.indexed + progress.skipped + (progress.unchanged ?? 0);
  setIndexStatus(`Indexing ${done}/${progress.total} — ${fileName(progress.current_path)}`,
    String(progress.current_path ?? ''));
}

function subscribe(name, handler) {
  const report = error => console.error(`could not listen to "${name}"`, error);
  try {
    Promise.resolve(listen(name, event => handler(event?.payload))).catch(report);
  } catch (error) {
    report(error);
  }
}

addFolderButton.addEventListener('click', chooseFolder);
reindexButton.addEventListener('click', reindexFolders);
cancelButton.addEventListener('click', cancelWork);
searchAllBox.addEventListener('change', () => {
  for (const box of folderBoxes()) {
    box.checked = searchAllBox.checked;
    folderChecks.set(box.dataset.folder, searchAllBox.checked);
  }
  searchAllBox.indeterminate = false;
  scheduleSearch();
});
exactBox.addEventListener('change', () => {
  syncHint();
  scheduleSearch();
});
searchInput.addEventListener('input', scheduleSearch);
searchInput.addEventListener('keydown', event => {
  // A keyword query stays on one line; an exact passage may span lines.
  if (event.key === 'Enter' && !exactBox.checked) event.preventDefault();
});

if (listen) {
  subscribe('work-started', onWorkStarted);
  subscribe('index-progress', onIndexProgress);
}
syncHint();
updateCancelButton();
renderResults([]);
loadFolders();
