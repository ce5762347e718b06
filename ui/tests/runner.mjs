// Serves the page on loopback and runs its in-page tests in headless Chromium.
//
//   node runner.mjs                      run the tests, print "N passed, N failed", exit 1 on any failure
//   node runner.mjs --screenshot <dir>   write page-light.png and page-dark.png (and the busy state) of a demo
//
// Environment: CHROMIUM (default /usr/bin/chromium), PAGE_TEST_TIMEOUT_MS (default 60000).
import { createServer } from 'node:http';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const uiRoot = resolve(fileURLToPath(new URL('..', import.meta.url)));
const chromium = process.env.CHROMIUM ?? '/usr/bin/chromium';
const timeoutMs = Number(process.env.PAGE_TEST_TIMEOUT_MS ?? 60000);

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
};

// The page as the shell serves it, with the stand-in core added where the shell would inject its own object.
function pageWithCore(query) {
  const html = readFileSync(join(uiRoot, 'index.html'), 'utf8');
  const core = query.has('stub') ? 'tests/stub-core.js' : query.has('demo') ? 'tests/demo-core.js' : null;
  return core ? html.replace('</head>', `  <script src="${core}"></script>\n</head>`) : html;
}

function startServer(onReport) {
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (req.method === 'POST' && url.pathname === '/report') {
      let body = '';
      req.on('data', chunk => (body += chunk));
      req.on('end', () => {
        res.writeHead(204).end();
        try {
          onReport(JSON.parse(body));
        } catch (error) {
          console.log(`bad report: ${error.message}`);
        }
      });
      return;
    }
    if (req.method !== 'GET') return res.writeHead(405).end();
    const file = normalize(join(uiRoot, decodeURIComponent(url.pathname)));
    if (!file.startsWith(uiRoot + sep) || !existsSync(file)) return res.writeHead(404).end();
    const body = url.pathname === '/index.html' ? pageWithCore(url.searchParams) : readFileSync(file);
    res.writeHead(200, { 'content-type': contentTypes[extname(file)] ?? 'application/octet-stream' });
    res.end(body);
  });
  return new Promise(ready => server.listen(0, '127.0.0.1', () => ready(server)));
}

function chromiumArgs(profile, extra) {
  return ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-dev-shm-usage',
    `--user-data-dir=${profile}`, ...extra];
}

// Runs one Chromium until `until` settles or it exits; returns its exit code (null when stopped by us).
async function runChromium(args, until) {
  const child = spawn(chromium, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', chunk => (stderr += chunk));
  const exited = new Promise(done => child.on('close', code => done(code)));
  const failedToStart = new Promise(done => child.on('error', error => done(error)));
  const outcome = await Promise.race([until.then(() => 'done'), exited.then(() => 'exited'), failedToStart]);
  if (outcome instanceof Error) throw new Error(`cannot start ${chromium}: ${outcome.message}`);
  if (outcome === 'done') {
    child.kill('SIGTERM');
    await exited;
  }
  return { outcome, stderr };
}

async function runTests() {
  const profile = mkdtempSync(join(tmpdir(), 'page-tests-'));
  let finish;
  const finished = new Promise(done => (finish = done));
  const server = await startServer(report => {
    if (report.line !== undefined) console.log(report.line);
    if (report.done) finish(report);
  });
  const url = `http://127.0.0.1:${server.address().port}/tests/harness.html`;
  const timer = setTimeout(() => finish({ timedOut: true, passed: 0, failed: 1 }), timeoutMs);
  let summary;
  try {
    const { outcome, stderr } = await runChromium(chromiumArgs(profile, [url]), finished);
    summary = outcome === 'done' ? await finished : { passed: 0, failed: 1 };
    if (outcome !== 'done') console.log(`chromium exited before the tests finished:\n${stderr}`);
    if (summary.timedOut) console.log(`timed out after ${timeoutMs} ms:\n${stderr}`);
  } finally {
    clearTimeout(timer);
    server.close();
    rmSync(profile, { recursive: true, force: true });
  }
  console.log(`${summary.passed} passed, ${summary.failed} failed`);
  return summary.failed === 0 && summary.passed > 0 ? 0 : 1;
}

async function takeScreenshots(outDir) {
  const server = await startServer(() => {});
  const base = `http://127.0.0.1:${server.address().port}/index.html?demo`;
  const shots = [
    ['page-light.png', base, []],
    ['page-dark.png', base, ['--force-dark-mode', '--blink-settings=preferredColorScheme=0']],
    ['page-busy-light.png', `${base}&busy`, []],
    ['page-busy-dark.png', `${base}&busy`, ['--force-dark-mode', '--blink-settings=preferredColorScheme=0']],
  ];
  try {
    for (const [name, url, theme] of shots) {
      const profile = mkdtempSync(join(tmpdir(), 'page-shot-'));
      const target = resolve(outDir, name);
      const args = chromiumArgs(profile, [...theme, '--hide-scrollbars', '--window-size=900,720',
        '--virtual-time-budget=5000', `--screenshot=${target}`, url]);
      const { outcome, stderr } = await runChromium(args, new Promise(() => {}));
      rmSync(profile, { recursive: true, force: true });
      if (outcome !== 'exited' || !existsSync(target)) throw new Error(`no screenshot ${name}:\n${stderr}`);
      console.log(`wrote ${target}`);
    }
  } finally {
    server.close();
  }
  return 0;
}

const args = process.argv.slice(2);
const code = args[0] === '--screenshot' ? await takeScreenshots(args[1] ?? '.') : await runTests();
process.exit(code);
