'use strict';

// Tests of the page's behaviour, each on a fresh copy of the real page with the stand-in core.

const ELLIPSIS = '\u2026';
const EM = ' \u2014 ';
const EMPTY_START = 'Add a folder, then search by keyword.';
const NO_MATCH = 'No matching documents.';
const SELECT_FOLDER = 'Select a folder to search.';
const KEYWORD_HINT = 'Separate keywords with ". Use \\" to search for a quotation mark.';
const EXACT_HINT = 'Matches the text exactly, including spaces, punctuation, and line breaks.';

function summary(fields) {
  return { indexed: 0, removed: 0, skipped: 0, unchanged: 0, cancelled: false, total: 0, folders: [], ...fields };
}

function hit(name, extra = {}) {
  return { file_name: name, file_path: `/cases/${name}`, parent_folder: 'cases', snippet: `about ${name}`, ...extra };
}

// Which controls of the controls area are enabled, by id.
function enabledControls(page) {
  const ids = ['add-folder', 'reindex', 'search-all', 'search-input', 'exact-search'];
  const state = Object.fromEntries(ids.map(id => [id, !page.$(id).disabled]));
  state.rows = page.all('#folder-list input, #folder-list button').map(control => !control.disabled);
  return state;
}

test('start-up without folders shows the empty state and disables searching', async ({ checks, openPage }) => {
  const page = await openPage();
  checks.eq(page.calls('list_folders').map(call => call.args), [{}], 'list_folders asked once with {}');
  await page.boot([]);
  checks.eq(enabledControls(page), { 'add-folder': true, reindex: false, 'search-all': false, 'search-input': false,
    'exact-search': true, rows: [] }, 'enabled controls');
  checks.ok(page.$('search-all-label').hidden, '"Search all folders" hidden');
  checks.ok(page.$('search-all-label').offsetParent === null, '"Search all folders" not laid out');
  checks.eq(page.all('#folder-list > *').map(node => [node.className, node.textContent]),
    [['folder-empty', 'No folders yet. Add a folder to index it.']], 'folder list');
  checks.eq(page.all('#results > *').map(node => [node.className, node.textContent]),
    [['empty-state', EMPTY_START]], 'results');
  checks.eq(page.text('search-hint'), KEYWORD_HINT, 'keyword hint');
  checks.eq(page.all('#search-hint code').map(node => node.textContent), ['"', '\\"'], 'hint code elements');
  checks.eq(page.$('search-input').placeholder, 'dismiss"summary judgment', 'placeholder');
  checks.ok(!page.cancelShown() && page.$('cancel-work').classList.contains('is-inactive'), 'Cancel hidden');
  checks.eq(page.status(), '', 'status line');
  checks.eq(page.calls('reindex_folders').length, 0, 'no refresh');
});

test('start-up refresh runs only when the index was rebuilt and folders exist', async ({ checks, openPage }) => {
  const cases = [
    { folders: ['/a'], needs: true, refresh: true },
    { folders: [], needs: true, refresh: false },
    { folders: ['/a'], needs: false, refresh: false },
  ];
  for (const c of cases) {
    const label = `${JSON.stringify(c.folders)} needs_reindex=${c.needs}`;
    const page = await openPage();
    await page.boot(c.folders, c.needs);
    checks.eq(page.calls('reindex_folders').length, c.refresh ? 1 : 0, `${label}: reindex calls`);
    if (!c.refresh) continue;
    checks.eq(page.status(), `Refreshing the index${ELLIPSIS}`, `${label}: busy text`);
    checks.eq(enabledControls(page), { 'add-folder': false, reindex: false, 'search-all': false,
      'search-input': false, 'exact-search': false, rows: [false, false] }, `${label}: locked controls`);
    await page.answer('reindex_folders', summary({ indexed: 2, total: 2, folders: ['/real/a'] }));
    checks.eq(page.status(), `Done${EM}2 indexed, 0 unchanged, 0 removed, 0 skipped (2 files scanned).`,
      `${label}: summary`);
    checks.eq(page.folderPaths(), ['/real/a'], `${label}: folders from the summary`);
    checks.eq(enabledControls(page), { 'add-folder': true, reindex: true, 'search-all': true, 'search-input': true,
      'exact-search': true, rows: [true, true] }, `${label}: unlocked controls`);
    checks.eq(page.calls('search_documents').length, 0, `${label}: no search after the refresh`);
  }
});

test('a failed folder listing is reported', async ({ checks, openPage }) => {
  const page = await openPage();
  await page.fail('list_folders', 'poisoned lock: another task failed inside');
  checks.eq(page.status(), 'Could not load folders: poisoned lock: another task failed inside', 'status');
  checks.eq(page.stub.consoleErrors.length, 1, 'written to the console');
});

test('outside the shell the page renders and says why nothing works', async ({ checks, openPage }) => {
  const page = await openPage({ shell: false });
  const status = page.status();
  checks.ok(/not available/.test(status) && /inside the tarnwick application/.test(status), `message: ${status}`);
  checks.eq(page.all('#folder-list > *').map(node => node.className), ['folder-empty'], 'empty folder list');
  checks.ok(page.$('search-input').disabled, 'search box disabled');
  page.$('index-status-text').textContent = '';
  await page.click('add-folder');
  checks.eq(page.status(), status, '"Add folder" shows the message again');
  checks.eq(page.resultsText(), [EMPTY_START], 'results');
});

test('typing is debounced: one request 250 ms after the last change', async ({ checks, openPage }) => {
  const page = await openPage();
  await page.boot(['/a', '/b']);
  await page.type('d');
  await page.advance(200);
  await page.type('di');
  await page.advance(200);
  await page.type('dis');
  await page.advance(249);
  checks.eq(page.calls('search_documents').length, 0, 'nothing sent before 250 ms of quiet');
  await page.advance(1);
  checks.eq(page.calls('search_documents').map(call => call.args),
    [{ query: 'dis', folders: ['/a', '/b'], limit: 25, exact: false }], 'one request with the last text');
  await page.advance(1000);
  checks.eq(page.calls('search_documents').length, 1, 'no further request');
});

test('answers to older requests are dropped', async ({ checks, openPage }) => {
  const page = await openPage();
  await page.boot(['/a']);
  const first = await page.search('one');
  const second = await page.search('two');
  checks.must(first && second && first !== second, 'two requests');
  second.resolve([hit('two.pdf')]);
  await page.settle();
  first.resolve([hit('one.pdf')]);
  await page.settle();
  checks.eq(page.all('.result-title').map(node => node.textContent), ['two.pdf'], 'newest answer kept');

  const third = await page.search('three');
  const fourth = await page.search('four');
  third.reject('stale failure');
  await page.settle();
  checks.eq(page.status(), '', 'an older failure is not shown');
  checks.ok(page.$('search-input').disabled === false, 'still usable');
  fourth.reject('Enter a keyword to search.');
  await page.settle();
  checks.eq(page.status(), 'Search failed: Enter a keyword to search.', 'the newest failure is shown');
  checks.eq(page.stub.consoleErrors.length, 2, 'both failures written to the console');
});

test('the query sent depends on the mode', async ({ checks, openPage }) => {
  const cases = [
    { text: '   ', exact: false, sent: null },
    { text: '  summary  judgment ', exact: false, sent: 'summary  judgment' },
    { text: '   ', exact: true, sent: '   ' },
    { text: ' a\nb ', exact: true, sent: ' a\nb ' },
    { text: '', exact: true, sent: null },
  ];
  for (const c of cases) {
    const label = `${JSON.stringify(c.text)} exact=${c.exact}`;
    const page = await openPage();
    await page.boot(['/a']);
    if (c.exact) await page.click('exact-search');
    await page.search(c.text);
    const sent = page.calls('search_documents').map(call => call.args);
    checks.eq(sent, c.sent === null ? [] : [{ query: c.sent, folders: ['/a'], limit: 25, exact: c.exact }], label);
    if (c.sent === null) checks.eq(page.resultsText(), [EMPTY_START], `${label}: empty state`);
  }
});

test('Enter is kept out of keyword queries only', async ({ checks, openPage }) => {
  const page = await openPage();
  await page.boot(['/a']);
  const input = page.$('search-input');
  checks.eq(page.key(input, 'Enter'), true, 'Enter suppressed in keyword mode');
  checks.eq(page.key(input, 'a'), false, 'other keys untouched');
  await page.click('exact-search');
  checks.eq(page.text('search-hint'), EXACT_HINT, 'exact hint');
  checks.eq(page.key(input, 'Enter'), false, 'Enter allowed in exact mode');
  await page.click('exact-search');
  checks.eq(page.text('search-hint'), KEYWORD_HINT, 'keyword hint back');
  checks.eq(page.key(input, 'Enter'), true, 'suppressed again');
});

test('the empty-state line follows the text and the ticked folders', async ({ checks, openPage }) => {
  const page = await openPage();
  await page.boot(['/a', '/b']);
  await page.search('lease');
  await page.answer('search_documents', []);
  checks.eq(page.resultsText(), [NO_MATCH], 'text with folders, no hits');

  await page.click(page.folderBox('/a'));
  await page.click(page.folderBox('/b'));
  await page.advance(250);
  checks.eq(page.resultsText(), [SELECT_FOLDER], 'text without a ticked folder');
  checks.eq(page.calls('search_documents').length, 1, 'nothing sent without folders');

  await page.type('  ');
  await page.advance(250);
  checks.eq(page.resultsText(), [EMPTY_START], 'blank text');
});

test('ending a search by emptying it cancels the outstanding request', async ({ checks, openPage }) => {
  const cases = [
    { name: 'untick the last folder', act: page => page.click(page.folderBox('/a')), shows: SELECT_FOLDER },
    { name: 'clear the search box', act: page => page.type(''), shows: EMPTY_START },
  ];
  for (const c of cases) {
    const page = await openPage();
    await page.boot(['/a']);
    const pending = await page.search('lease');
    await page.emit('work-started', true);
    checks.ok(page.cancelShown(), `${c.name}: Cancel shown for the search`);
    await c.act(page);
    await page.advance(250);
    checks.eq(page.calls('cancel_work').map(call => call.args), [{}], `${c.name}: cancel_work sent`);
    checks.eq(page.resultsText(), [c.shows], `${c.name}: empty state`);
    checks.ok(!page.cancelShown(), `${c.name}: Cancel hidden`);
    pending.resolve([hit('late.pdf')]);
    await page.settle();
    checks.eq(page.resultsText(), [c.shows], `${c.name}: late answer dropped`);
    await page.search('');
    checks.eq(page.calls('cancel_work').length, 1, `${c.name}: nothing to cancel the second time`);
  }
});

test('Cancel appears for a search only once the core started it', async ({ checks, openPage }) => {
  const page = await openPage();
  await page.boot(['/a']);
  await page.emit('work-started', true);
  checks.ok(!page.cancelShown(), 'nothing outstanding: hidden');
  const pending = await page.search('lease');
  checks.ok(!page.cancelShown(), 'outstanding but not started: hidden');
  await page.emit('work-started', true);
  checks.ok(page.cancelShown(), 'started: shown');
  await page.click('cancel-work');
  checks.eq(page.calls('cancel_work').length, 1, 'cancel_work sent');
  checks.eq(page.status(), 'Search cancelled.', 'status');
  checks.ok(!page.cancelShown(), 'hidden after cancelling');
  pending.resolve([hit('late.pdf')]);
  await page.settle();
  checks.eq(page.all('.result-card').length, 0, 'the cancelled answer is dropped');

  await page.search('lease2');
  await page.emit('work-started', true);
  await page.answer('search_documents', [hit('a.pdf')]);
  checks.ok(!page.cancelShown(), 'hidden once answered');
  checks.eq(page.all('.result-title').map(node => node.textContent), ['a.pdf'], 'answer rendered');
});

test('an indexing action locks the controls and can be cancelled', async ({ checks, openPage }) => {
  const page = await openPage();
  await page.boot(['/a', '/b']);
  await page.type('lease');
  await page.click('reindex');
  checks.eq(page.calls('reindex_folders').map(call => call.args), [{}], 'reindex_folders sent');
  checks.eq(page.status(), `Re-indexing${ELLIPSIS}`, 'busy text');
  checks.eq(enabledControls(page), { 'add-folder': false, reindex: false, 'search-all': false,
    'search-input': false, 'exact-search': false, rows: [false, false, false, false] }, 'locked');
  checks.ok(!page.cancelShown(), 'Cancel hidden before work-started');
  await page.emit('index-progress', { indexed: 1, skipped: 1, unchanged: 1, total: 9, current_path: '/a/x.pdf' });
  checks.ok(!page.cancelShown(), 'progress alone does not show Cancel');
  await page.emit('work-started', true);
  checks.ok(page.cancelShown(), 'Cancel shown after work-started');
  await page.click('cancel-work');
  checks.eq(page.calls('cancel_work').length, 1, 'cancel_work sent');
  checks.eq(page.status(), `Cancelling${ELLIPSIS}`, 'cancelling text');
  await page.answer('reindex_folders', summary({ indexed: 3, skipped: 1, total: 7, cancelled: true,
    unchanged: undefined, folders: ['/a', '/b'] }));
  checks.eq(page.status(), `Cancelled${EM}3 indexed, 0 unchanged, 0 removed, 1 skipped (7 files scanned).`, 'summary');
  checks.ok(!page.cancelShown(), 'Cancel hidden again');
  checks.eq(enabledControls(page), { 'add-folder': true, reindex: true, 'search-all': true, 'search-input': true,
    'exact-search': true, rows: [true, true, true, true] }, 'unlocked');
  checks.eq(page.calls('search_documents').map(call => call.args),
    [{ query: 'lease', folders: ['/a', '/b'], limit: 25, exact: false }], 'one search at once, not debounced');
  await page.emit('work-started', true);
  await page.answer('search_documents', [hit('after.pdf')]);
  checks.eq(page.all('.result-title').map(node => node.textContent), ['after.pdf'], 'results after the action');
});

test('summary and progress texts', async ({ checks, openPage }) => {
  const summaries = [
    [{ indexed: 12, unchanged: 3, removed: 0, skipped: 1, total: 16, cancelled: false },
      `Done${EM}12 indexed, 3 unchanged, 0 removed, 1 skipped (16 files scanned).`],
    [{ indexed: 0, removed: 4, skipped: 0, total: 0, cancelled: false },
      `Done${EM}0 indexed, 0 unchanged, 4 removed, 0 skipped (0 files scanned).`],
    [{ indexed: 2, unchanged: 5, removed: 1, skipped: 0, total: 9, cancelled: true },
      `Cancelled${EM}2 indexed, 5 unchanged, 1 removed, 0 skipped (9 files scanned).`],
  ];
  const progress = [
    [{ indexed: 1, skipped: 2, unchanged: 3, total: 10, current_path: '/cases/2024/brief.pdf' }, '6/10', 'brief.pdf'],
    [{ indexed: 4, skipped: 0, total: 10, current_path: 'C:\\cases\\memo.docx' }, '4/10', 'memo.docx'],
    [{ indexed: 0, skipped: 0, unchanged: 0, total: 1, current_path: '/cases/dir/' }, '0/1', '/cases/dir/'],
    [{ indexed: 0, skipped: 1, unchanged: 0, total: 1, current_path: 'notes.txt' }, '1/1', 'notes.txt'],
    [{ indexed: 0, skipped: 0, unchanged: 0, total: 1, current_path: 'mixed/dir\\a.md' }, '0/1', 'a.md'],
  ];
  const page = await openPage();
  await page.boot(['/a']);
  for (const [fields, want] of summaries) {
    await page.click('reindex');
    const answer = { folders: ['/a'], ...fields };
    await page.answer('reindex_folders', answer);
    checks.eq(page.status(), want, `summary ${JSON.stringify(fields)}`);
  }
  for (const [payload, count, name] of progress) {
    await page.emit('index-progress', payload);
    checks.eq(page.status(), `Indexing ${count}${EM}${name}`, `progress ${payload.current_path}`);
    checks.eq(page.$('index-status-text').title, payload.current_path, `tooltip ${payload.current_path}`);
  }
});

test('a long message wraps and shows all of it; the progress line keeps one line', async ({ checks, openPage }) => {
  const page = await openPage();
  await page.boot(['/a']);
  const box = page.$('index-status');
  const line = page.$('index-status-text');
  const oneLine = box.getBoundingClientRect().height;
  await page.search('lease');
  await page.fail('search_documents', 'short');
  const lineHeight = line.getBoundingClientRect().height;
  const failures = [
    'Words of 40 bytes or more (40 letters, fewer with accented letters) are not indexed; such a word is found only ' +
      'by exact match.',
    `File not found: /cases/${'x'.repeat(300)}.pdf`,
  ];
  for (const failure of failures) {
    await page.search('lease');
    await page.fail('search_documents', failure);
    checks.eq(page.status(), `Search failed: ${failure}`, 'the whole text');
    const text = line.getBoundingClientRect();
    const outer = box.getBoundingClientRect();
    checks.ok(line.scrollWidth <= line.clientWidth, `nothing cut off at the side: ${failure.slice(0, 20)}`);
    checks.ok(text.top >= outer.top && text.bottom <= outer.bottom, `inside its box: ${failure.slice(0, 20)}`);
    checks.ok(text.height > 1.5 * lineHeight, `wrapped: ${failure.slice(0, 20)}`);
    checks.ok(text.right <= page.$('cancel-work').getBoundingClientRect().left, 'clear of Cancel');
  }
  await page.emit('index-progress', { indexed: 1, skipped: 0, unchanged: 0, total: 2,
    current_path: `/cases/${'long name '.repeat(40)}.pdf` });
  checks.eq(box.getBoundingClientRect().height, oneLine, 'progress on one line');
});

test('adding a folder through the dialog', async ({ checks, openPage }) => {
  const page = await openPage();
  await page.boot(['/a']);
  for (const nothing of [null, '']) {
    await page.click('add-folder');
    await page.answer('select_folder_dialog', nothing);
    checks.eq(page.calls('add_folder').length, 0, `${JSON.stringify(nothing)}: nothing added`);
    checks.eq(page.status(), '', `${JSON.stringify(nothing)}: nothing shown`);
  }
  await page.click('add-folder');
  await page.click('add-folder');
  checks.eq(page.calls('select_folder_dialog').length, 3, 'one dialog at a time');
  await page.fail('select_folder_dialog', 'dialog broke');
  checks.eq(page.status(), 'dialog broke', 'dialog failure shown');

  await page.type('lease');
  await page.click(page.folderBox('/a'));
  await page.click('add-folder');
  checks.eq(page.calls('select_folder_dialog').map(call => call.args).at(-1), {}, 'dialog asked with {}');
  await page.answer('select_folder_dialog', '/new dir');
  checks.eq(page.calls('add_folder').map(call => call.args), [{ path: '/new dir' }], 'add_folder sent');
  checks.eq(page.status(), `Indexing${ELLIPSIS}`, 'busy text');
  await page.answer('add_folder', summary({ indexed: 1, total: 1, folders: ['/a', '/real/new dir'] }));
  checks.eq(page.folderPaths(), ['/a', '/real/new dir'], 'folders from the summary');
  checks.eq(page.ticks(), [false, true], 'new folder ticked, the unticked one kept');
  checks.eq(page.calls('search_documents').map(call => call.args.folders), [['/real/new dir']],
    'searched at once in the ticked folders');
  checks.ok(page.doc.activeElement === page.$('search-input'), 'search box focused');

  await page.click('add-folder');
  await page.answer('select_folder_dialog', '/broken');
  await page.fail('add_folder', 'Folder not found: /broken');
  checks.eq(page.status(), 'Folder not found: /broken', 'failure text alone');
  checks.eq(page.folderPaths(), ['/a', '/real/new dir'], 'folder list kept');
  checks.ok(!page.$('add-folder').disabled, 'controls unlocked after a failure');
});

test('ticks survive re-rendering until the folder is removed', async ({ checks, openPage }) => {
  const page = await openPage();
  await page.boot(['/a', '/b', '/c']);
  const all = page.$('search-all');
  checks.ok(!page.$('search-all-label').hidden, '"Search all folders" shown');
  checks.eq([page.ticks(), all.checked, all.indeterminate], [[true, true, true], true, false], 'all ticked');

  await page.type('lease');
  await page.click(page.folderBox('/b'));
  checks.eq([page.ticks(), all.checked, all.indeterminate], [[true, false, true], false, true], 'mixed');
  await page.advance(250);
  checks.eq(page.pendingCall('search_documents')?.args.folders, ['/a', '/c'], 'search in the ticked folders');
  await page.answer('search_documents', []);

  await page.click('reindex');
  await page.answer('reindex_folders', summary({ folders: ['/a', '/b', '/c'] }));
  checks.eq(page.ticks(), [true, false, true], 'untick kept through a re-render');

  await page.click(page.all('#folder-list .btn-remove')[1]);
  checks.eq(page.calls('remove_folder').map(call => call.args), [{ path: '/b' }], 'remove_folder sent');
  checks.eq(page.status(), `Removing folder${ELLIPSIS}`, 'busy text');
  await page.answer('remove_folder', summary({ removed: 2, folders: ['/a', '/c'] }));
  checks.eq(page.folderPaths(), ['/a', '/c'], 'folder gone');
  checks.eq([all.checked, all.indeterminate], [true, false], 'all ticked again');
  await page.answer('search_documents', []);

  await page.click('add-folder');
  await page.answer('select_folder_dialog', '/b');
  await page.answer('add_folder', summary({ folders: ['/a', '/c', '/b'] }));
  checks.eq(page.ticks(), [true, true, true], 'a re-added folder starts ticked');
  await page.answer('search_documents', []);

  await page.click('search-all');
  checks.eq([page.ticks(), all.checked, all.indeterminate], [[false, false, false], false, false], 'none');
  await page.advance(250);
  checks.eq(page.resultsText(), [SELECT_FOLDER], 'nothing to search');
  await page.click(page.folderBox('/c'));
  await page.click('search-all');
  checks.eq([page.ticks(), all.checked, all.indeterminate], [[true, true, true], true, false], 'all from mixed');
  await page.advance(250);
  checks.eq(page.pendingCall('search_documents')?.args.folders, ['/a', '/c', '/b'], 'all folders searched');
});

test('results render as cards with only <mark> as markup', async ({ checks, openPage }) => {
  const page = await openPage();
  await page.boot(['/a']);
  await page.search('x');
  const hostile = '<img src=x onerror="window.__pwned=1">';
  await page.answer('search_documents', [
    { file_name: 'a<b>.pdf', file_path: '/c/a<b>.pdf', parent_folder: hostile,
      snippet: 'x &lt;b&gt; &amp; <mark>lease</mark> "q"' },
    { file_name: hostile, file_path: '/c/2', parent_folder: 'c',
      snippet: `pre ${hostile}<script>window.__pwned=2</script><mark onclick="x()" class="k"><b>bold</b></mark>` },
  ]);
  const cards = page.all('.result-card');
  checks.eq(cards.map(card => [card.dataset.path, card.getAttribute('role'), card.tabIndex]),
    [['/c/a<b>.pdf', 'button', 0], ['/c/2', 'button', 0]], 'cards');
  checks.eq(cards.map(card => Array.from(card.children).map(child => child.className)),
    [['result-title', 'result-folder', 'result-snippet'], ['result-title', 'result-folder', 'result-snippet']],
    'card parts in order');
  checks.eq(cards.map(card => card.querySelector('.result-title').textContent), ['a<b>.pdf', hostile],
    'titles as text');
  checks.eq(cards[0].querySelector('.result-folder').textContent, hostile, 'folder as text');
  const first = cards[0].querySelector('.result-snippet');
  checks.eq(first.textContent, 'x <b> & lease "q"', 'escaped snippet text');
  checks.eq(Array.from(first.querySelectorAll('mark')).map(mark => mark.textContent), ['lease'], 'mark kept');
  const second = cards[1].querySelector('.result-snippet');
  checks.eq(page.all('#results img, #results script, #results b').length, 0, 'no other elements');
  checks.eq(Array.from(second.querySelectorAll('mark')).map(mark => [mark.textContent, mark.attributes.length]),
    [['bold', 0]], 'mark without attributes');
  await page.settle();
  checks.eq(page.win.__pwned, undefined, 'nothing ran');
  // The detached parse still reports the handlers it refused; nothing else may be refused.
  checks.eq(page.stub.violations.filter(v => !v.startsWith('script-src-attr ')), [], 'only handlers refused');
  page.stub.violations.length = 0;

  await page.search('y');
  const many = Array.from({ length: 30 }, (_, i) => hit(`f${i}.txt`));
  await page.answer('search_documents', many);
  checks.eq(page.all('.result-title').map(node => node.textContent), many.slice(0, 25).map(h => h.file_name),
    'at most 25, in order');
});

test('opening a result by click, Enter or Space', async ({ checks, openPage }) => {
  const page = await openPage();
  await page.boot(['/a']);
  await page.search('x');
  await page.answer('search_documents', [hit('one.pdf', { snippet: '<mark>x</mark>' })]);
  const card = page.all('.result-card')[0];
  await page.click(card.querySelector('mark'));
  checks.eq(page.key(card, 'Enter'), true, 'Enter default suppressed');
  checks.eq(page.key(card, ' '), true, 'Space default suppressed');
  checks.eq(page.key(card, 'a'), false, 'other keys untouched');
  await page.settle();
  checks.eq(page.calls('open_file').map(call => call.args), Array(3).fill({ path: '/cases/one.pdf' }), 'open_file');
  await page.answer('open_file', 'opener returned Ok for /cases/one.pdf');
  checks.eq(page.status(), '', 'success shows nothing');
  await page.fail('open_file', 'File not found: /cases/one.pdf');
  checks.eq(page.status(), 'Open failed: File not found: /cases/one.pdf', 'failure shown');
  checks.ok(page.stub.consoleErrors.some(line => line.startsWith('[tarnwick:open]')), 'console label');
});

test('a later success clears an earlier failure, and a failed search leaves no results', async ({ checks, openPage }) => {
  const failSearch = async page => {
    await page.search('broken');
    await page.fail('search_documents', 'engine says no');
  };
  const failOpen = async page => {
    await page.search('x');
    await page.answer('search_documents', [hit('one.pdf')]);
    await page.click(page.all('.result-card')[0]);
    await page.fail('open_file', 'File not found: /cases/one.pdf');
  };
  const searchOk = hits => async page => {
    await page.search('lease');
    await page.answer('search_documents', hits);
  };
  const openOk = async page => {
    await page.search('lease');
    await page.answer('search_documents', [hit('two.pdf')]);
    await page.click(page.all('.result-card')[0]);
    await page.answer('open_file', 'opener returned Ok for /cases/two.pdf');
  };
  const cases = [
    { name: 'search failure, search with hits', fail: failSearch, failed: 'Search failed: engine says no',
      then: searchOk([hit('a.pdf')]), shows: ['a.pdfcasesabout a.pdf'] },
    { name: 'search failure, search without hits', fail: failSearch, failed: 'Search failed: engine says no',
      then: searchOk([]), shows: [NO_MATCH] },
    { name: 'open failure, search', fail: failOpen, failed: 'Open failed: File not found: /cases/one.pdf',
      then: searchOk([hit('a.pdf')]), shows: ['a.pdfcasesabout a.pdf'] },
    { name: 'open failure, open', fail: failOpen, failed: 'Open failed: File not found: /cases/one.pdf',
      then: openOk, shows: ['two.pdfcasesabout two.pdf'] },
  ];
  for (const c of cases) {
    const page = await openPage();
    await page.boot(['/a']);
    await c.fail(page);
    checks.eq(page.status(), c.failed, `${c.name}: failure shown`);
    await c.then(page);
    checks.eq([page.status(), page.$('index-status-text').title], ['', ''], `${c.name}: failure cleared`);
    checks.eq(page.resultsText(), c.shows, `${c.name}: results`);
  }

  const page = await openPage();
  await page.boot(['/a']);
  await page.search('lease');
  await page.answer('search_documents', [hit('lease.pdf')]);
  await page.search('lease term');
  await page.fail('search_documents', 'engine says no');
  checks.eq(page.all('#results > *').length, 0, 'the earlier query\'s cards are gone');
  checks.eq(page.status(), 'Search failed: engine says no', 'failure shown');

  await page.click('reindex');
  await page.answer('reindex_folders', summary({ indexed: 1, total: 1, folders: ['/a'] }));
  const done = `Done${EM}1 indexed, 0 unchanged, 0 removed, 0 skipped (1 files scanned).`;
  await page.answer('search_documents', [hit('lease.pdf')]);
  checks.eq(page.status(), done, 'a summary stays after a successful search');
  await page.click(page.all('.result-card')[0]);
  await page.answer('open_file', 'opener returned Ok for /cases/lease.pdf');
  checks.eq(page.status(), done, 'and after a successful open');
});

test('a failed search refreshes the index when the core has marked it for rebuilding, then runs again',
  async ({ checks, openPage }) => {
    const marked = { folders: ['/a'], needs_reindex: true };
    const cases = [
      { name: 'marked', listing: marked, refresh: true, rerun: true },
      { name: 'marked, refresh cancelled', listing: marked, refresh: true, cancelled: true, rerun: false },
      { name: 'not marked', listing: { folders: ['/a'], needs_reindex: false }, refresh: false },
      { name: 'marked without folders', listing: { folders: [], needs_reindex: true }, refresh: false },
      { name: 'listing fails', listingFails: 'poisoned lock: another task failed inside', refresh: false },
    ];
    const failure = 'Data corrupted: checksum mismatch in 0a1b.idx';
    const lease = { query: 'lease', folders: ['/a'], limit: 25, exact: false };
    for (const c of cases) {
      const page = await openPage();
      await page.boot(['/a']);
      await page.search('lease');
      await page.fail('search_documents', failure);
      checks.eq(page.calls('list_folders').map(call => call.args), [{}, {}], `${c.name}: folders asked again`);
      if (c.listingFails) await page.fail('list_folders', c.listingFails);
      else await page.answer('list_folders', c.listing);
      checks.eq(page.calls('reindex_folders').length, c.refresh ? 1 : 0, `${c.name}: reindex calls`);
      if (!c.refresh) {
        checks.eq(page.status(), `Search failed: ${failure}`, `${c.name}: failure stays`);
        checks.eq(page.folderPaths(), ['/a'], `${c.name}: folder list kept`);
        checks.eq(page.calls('search_documents').length, 1, `${c.name}: no search again`);
        continue;
      }
      checks.eq(page.status(), `Refreshing the index${ELLIPSIS}`, `${c.name}: busy text`);
      checks.ok(page.$('search-input').disabled, `${c.name}: controls locked`);
      await page.answer('reindex_folders', summary({ indexed: 1, total: 1, folders: ['/a'], cancelled: c.cancelled }));
      const done = `${c.cancelled ? 'Cancelled' : 'Done'}${EM}1 indexed, 0 unchanged, 0 removed, 0 skipped ` +
        '(1 files scanned).';
      checks.eq(page.status(), done, `${c.name}: summary`);
      checks.ok(!page.$('search-input').disabled, `${c.name}: controls unlocked`);
      checks.eq(page.calls('search_documents').map(call => call.args), c.rerun ? [lease, lease] : [lease],
        `${c.name}: the failed search runs again only after a refresh that completed`);
      if (c.rerun) {
        await page.answer('search_documents', [hit('lease.pdf')]);
        checks.eq(page.resultsText(), ['lease.pdfcasesabout lease.pdf'], `${c.name}: its results are shown`);
        checks.eq(page.status(), done, `${c.name}: the summary stays`);
      }
      checks.eq(page.calls('list_folders').length, 2, `${c.name}: nothing asked after the refresh`);
      checks.eq(page.stub.calls.filter(call => !call.settled).map(call => call.cmd), [], `${c.name}: nothing pending`);
    }

    // A query typed while the folders were being asked for is the one that runs after the refresh.
    const page = await openPage();
    await page.boot(['/a']);
    await page.search('lease');
    await page.fail('search_documents', failure);
    await page.type('lease term');
    await page.answer('list_folders', marked);
    await page.answer('reindex_folders', summary({ folders: ['/a'] }));
    checks.eq(page.calls('search_documents').map(call => call.args.query), ['lease', 'lease term'],
      'the current query runs');
  });

test('refreshing after a failed search cannot repeat itself', async ({ checks, openPage }) => {
  const page = await openPage();
  await page.boot(['/a']);
  const marked = { folders: ['/a'], needs_reindex: true };

  const stale = await page.search('one');
  await page.search('two');
  stale.reject('stale failure');
  await page.settle();
  checks.eq(page.calls('list_folders').length, 1, 'an older request\'s failure asks nothing');
  await page.answer('search_documents', []);

  await page.search('lease');
  await page.click('reindex');
  await page.fail('search_documents', 'damaged');
  checks.eq(page.calls('list_folders').length, 1, 'a failure during an indexing action asks nothing');
  await page.answer('reindex_folders', summary({ folders: ['/a'] }));
  await page.answer('search_documents', []);

  await page.search('lease');
  await page.fail('search_documents', 'damaged');
  await page.click('reindex');
  await page.answer('list_folders', marked);
  checks.eq(page.calls('reindex_folders').length, 2, 'no refresh once an indexing action has begun');
  await page.answer('reindex_folders', summary({ folders: ['/a'] }));
  await page.answer('search_documents', []);

  // A refresh that does not clear the mark: each new failure refreshes once more, never by itself.
  for (const round of [1, 2]) {
    await page.search(`lease ${round}`);
    await page.fail('search_documents', 'damaged');
    await page.answer('list_folders', marked);
    await page.fail('reindex_folders', 'Indexing stopped because a document could not be read. Re-index to continue.');
    checks.eq(page.calls('reindex_folders').length, 2 + round, `round ${round}: one refresh`);
    await page.advance(1000);
    checks.eq(page.calls('list_folders').length, 2 + round, `round ${round}: one look at the folders`);
    checks.eq(page.stub.calls.filter(call => !call.settled).map(call => call.cmd), [], `round ${round}: nothing pending`);
  }

  // A refresh that completes but leaves the mark: the search it runs again fails too, and that is the end.
  await page.search('lease 3');
  await page.fail('search_documents', 'damaged');
  await page.answer('list_folders', marked);
  await page.answer('reindex_folders', summary({ folders: ['/a'] }));
  checks.eq(page.calls('search_documents').at(-1).args.query, 'lease 3', 'the failed search runs again');
  await page.fail('search_documents', 'damaged');
  await page.advance(1000);
  checks.eq([page.calls('list_folders').length, page.calls('reindex_folders').length], [5, 5],
    'its failure asks nothing and refreshes nothing');
  checks.eq(page.stub.calls.filter(call => !call.settled).map(call => call.cmd), [], 'nothing pending at the end');
  checks.eq(page.status(), 'Search failed: damaged', 'its failure is shown');
});

test('the page runs under its content security policy', async ({ checks, openPage }) => {
  const page = await openPage();
  await page.boot(['/a']);
  checks.eq(page.all('[onclick], [onload], [style], script:not([src])').length, 0, 'no inline handlers or styles');
  const inline = page.doc.createElement('script');
  inline.textContent = 'window.__inlineRan = true;';
  page.doc.head.append(inline);
  await page.settle();
  checks.eq(page.win.__inlineRan, undefined, 'inline script blocked');
  checks.eq(page.stub.violations.map(v => v.split(' ')[0]), ['script-src-elem'], 'one violation reported');
  page.stub.violations.length = 0;
});

test('a search outstanding during an indexing action shares its Cancel', async ({ checks, openPage }) => {
  const page = await openPage();
  await page.boot(['/a']);
  await page.search('lease');
  await page.click('reindex');
  await page.emit('work-started', true);
  checks.ok(page.cancelShown(), 'shown for both');
  await page.answer('search_documents', [hit('during.pdf')]);
  checks.eq(page.all('.result-title').map(node => node.textContent), ['during.pdf'], 'newest answer rendered');
  checks.ok(page.cancelShown(), 'still shown for the action');
  await page.click('cancel-work');
  checks.eq(page.status(), `Cancelling${ELLIPSIS}`, 'the action is what gets cancelled');
  await page.answer('reindex_folders', summary({ cancelled: true, folders: ['/a'] }));
  checks.ok(!page.cancelShown(), 'hidden after the action');
  checks.eq(page.calls('reindex_folders').length, 1, 'one action');
});

test('failed event subscriptions are logged and the page still works', async ({ checks, openPage }) => {
  const page = await openPage({ query: '&listen-fails' });
  await page.settle();
  checks.eq(page.stub.consoleErrors.map(line => line.split(' ')[0]), ['could', 'could'], 'two console lines');
  checks.ok(page.stub.consoleErrors.every(line => /work-started|index-progress/.test(line)), 'naming the events');
  await page.boot(['/a']);
  await page.search('lease');
  await page.answer('search_documents', [hit('a.pdf')]);
  checks.eq(page.all('.result-title').map(node => node.textContent), ['a.pdf'], 'searching works');
});
