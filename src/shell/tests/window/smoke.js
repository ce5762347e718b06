// Runs inside the real page as the body of an async function.
const log = [];
let passed = 0;
let failed = 0;
const check = (name, ok, got) => {
  if (ok) passed++; else failed++;
  log.push(`${ok ? 'ok  ' : 'FAIL'} ${name}${ok ? '' : ' got ' + JSON.stringify(got)}`);
};
const wait = async (predicate, ms = 10000) => {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (predicate()) return true;
    await new Promise(r => setTimeout(r, 50));
  }
  return false;
};
const api = window.__TARNWICK__;

check('page loaded', document.title === 'tarnwick' && !!document.getElementById('add-folder'), document.title);
check('origin is the app scheme', location.href === 'tarnwick://localhost/index.html', location.href);
check('interface injected', typeof api?.core?.invoke === 'function' && typeof api?.event?.listen === 'function');

const listing = await api.core.invoke('list_folders', {});
check('list_folders answers', JSON.stringify(listing) === '{"folders":[],"needs_reindex":false}', listing);

let rejected = null;
await api.core.invoke('List_Folders', {}).catch(e => { rejected = e; });
check('unknown command rejected with its text', rejected === 'Command List_Folders not found', rejected);

await api.core.invoke('open_file', {}).catch(e => { rejected = e; });
check('argument failure text', rejected ===
  'invalid args `path` for command `open_file`: command open_file missing required key path', rejected);

window.__inlineRan = false;
const inline = document.createElement('script');
inline.textContent = 'window.__inlineRan = true;';
document.body.appendChild(inline);
await new Promise(r => setTimeout(r, 100));
check('inline script blocked by the content security policy', window.__inlineRan === false);

const events = [];
const unlisten = await api.event.listen('index-complete', e => events.push(e.payload));
check('listen gives an unlisten function', typeof unlisten === 'function');

// A user clicks "Add folder"; the real dialog picks the folder.
document.getElementById('add-folder').click();
const added = await wait(() => document.querySelectorAll('#folder-list .folder-row').length === 1);
const shown = document.querySelector('#folder-list .folder-path')?.textContent;
check('Add folder through the dialog lists the folder', added && shown && shown.endsWith('/cases/Brief Folder'), shown);
check('index-complete delivered', await wait(() => events.length === 1) && events[0].folders.length === 1, events);
check('status shows the summary', await wait(() =>
  document.getElementById('index-status-text').textContent.startsWith('Done — 1 indexed, 0 unchanged')),
  document.getElementById('index-status-text').textContent);

// While the dialog is open (it answers after a delay), other calls are answered.
let pickDone = false;
const picking = api.core.invoke('select_folder_dialog', {}).finally(() => { pickDone = true; });
const during = await api.core.invoke('list_folders', {});
check('list_folders answered while the dialog is open', !pickDone && Array.isArray(during.folders), pickDone);
const picked = await picking;
check('dialog answers the chosen folder', picked === shown, picked);

// The default program (a fake one) opens a file.
const brief = shown + '/brief.txt';
const opened = await api.core.invoke('open_file', {path: brief});
check('open_file through the default program', opened === 'opener returned Ok for ' + brief, opened);

// Links for a new window go to the system's handler; the page stays.
for (const href of ['https://example.org/tarnwick-smoke', 'file:///etc/hostname']) {
  const link = document.createElement('a');
  link.href = href;
  link.target = '_blank';
  link.textContent = href;
  document.body.appendChild(link);
  link.click();
  await new Promise(r => setTimeout(r, 300));
  link.remove();
  check(`page stays after a ${href.split(':')[0]} link`, location.href === 'tarnwick://localhost/index.html',
    location.href);
}

const again = await api.core.invoke('list_folders', {});
check('registry holds the folder', again.folders.length === 1 && again.folders[0] === shown, again);

return {passed, failed, log};
