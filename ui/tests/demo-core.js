'use strict';

// A stand-in core with sample data, for looking at the page: it answers at once, then plays a user who unticks a
// folder, types a query and re-indexes. With "busy" in the address the re-index stays running with progress shown.
(() => {
  const busy = new URLSearchParams(location.search).has('busy');
  const folders = [
    '/home/alex/Cases/2024 Henderson v. Marlow Logistics',
    '/home/alex/Cases/Archive/2019/Pemberton-Estate-Probate-Correspondence-and-Discovery-Materials-Volume-III',
    '/srv/shared/Contracts',
  ];
  const hits = [
    {
      file_name: 'Motion for Summary Judgment.docx',
      file_path: `${folders[0]}/Motions/Motion for Summary Judgment.docx`,
      parent_folder: `${folders[0]}/Motions`,
      snippet: 'Defendant moves for <mark>summary</mark> <mark>judgment</mark> on all counts, as no genuine ' +
        'dispute of material fact exists &amp; the record &lt;Exhibit 4&gt; shows…',
    },
    {
      file_name: 'Order on Motion to Dismiss.pdf',
      file_path: `${folders[0]}/Orders/Order on Motion to Dismiss.pdf`,
      parent_folder: `${folders[0]}/Orders`,
      snippet: '…the Court declines to <mark>dismiss</mark> the claim and reserves the question for ' +
        '<mark>summary</mark> <mark>judgment</mark>.',
    },
    {
      file_name: 'Master Services Agreement.pdf',
      file_path: `${folders[2]}/Master Services Agreement.pdf`,
      parent_folder: folders[2],
      snippet: 'Either party may seek <mark>summary</mark> relief in the courts of the State of Delaware.',
    },
  ];
  const summary = { indexed: 12, removed: 0, skipped: 1, unchanged: 3, cancelled: false, total: 16, folders };
  const listeners = new Map();
  const emit = (name, payload) => (listeners.get(name) ?? []).forEach(handler => handler({ event: name, payload }));
  const pending = () => new Promise(() => {});

  function invoke(cmd) {
    switch (cmd) {
      case 'list_folders':
        return Promise.resolve({ folders, needs_reindex: false });
      case 'search_documents':
        return Promise.resolve(hits);
      case 'reindex_folders':
        if (!busy) return Promise.resolve(summary);
        setTimeout(() => {
          emit('work-started', true);
          emit('index-progress', { indexed: 7, skipped: 1, unchanged: 3, total: 16,
            current_path: `${folders[1]}/Depositions/Deposition of Margaret Pemberton (full transcript).pdf` });
        }, 10);
        return pending();
      default:
        return pending();
    }
  }

  function listen(name, handler) {
    listeners.set(name, [...(listeners.get(name) ?? []), handler]);
    return Promise.resolve(() => {});
  }

  window.__TARNWICK__ = { core: { invoke }, event: { listen } };

  window.addEventListener('load', () => {
    const byId = id => document.getElementById(id);
    setTimeout(() => {
      document.querySelectorAll('#folder-list input')[1].click();
      byId('search-input').value = 'summary judgment';
      byId('search-input').dispatchEvent(new Event('input'));
    }, 50);
    setTimeout(() => byId('reindex').click(), 600);
  });
})();
