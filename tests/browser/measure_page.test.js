// The measuring page in a real browser: Debian's headless Chromium opens
// build/web/measure.html from disk (file://) and from a static server on 127.0.0.1,
// is given recordings that ffmpeg makes here, and must give the answers that
// `brisdale measure --json` gives on the same files, or a message where it cannot.
//
//   node --test tests/browser/   (after web/build.sh and the native build)
// BRISDALE: the program (default build/native/renderer/brisdale); CHROMIUM: the
// browser (default /usr/bin/chromium); SCREENSHOT: where to save the page with a
// Japanese result (default: nowhere).
'use strict';

const { test, before, after, describe } = require('node:test');
const assert = require('node:assert');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '../..');
const { chromium } = require(path.join(root, 'web/node_modules/playwright-core'));
const page = path.join(root, 'build/web/measure.html');
const brisdale = process.env.BRISDALE || path.join(root, 'build/native/renderer/brisdale');
const browserPath = process.env.CHROMIUM || '/usr/bin/chromium';

// Flashes at irregular moments (frame numbers at 29.97 fps), each lit two frames.
const FLASH_FRAMES = [30, 71, 95, 150, 188, 241, 263, 312];
const FPS = 30000 / 1001;
const SECONDS = 11;

function ffmpeg(args) {
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args]);
}

function flashVideo(flashes) {
  const enable = flashes.map((f) => `between(n,${f},${f + 1})`).join('+') || '0';
  return ['-f', 'lavfi', '-i',
    `color=c=0x303030:s=320x180:r=30000/1001:d=${SECONDS},drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='${enable}'`];
}

// A 1 kHz beep of 60 ms, lagMs after each flash; silence between.
function beepSound(lagMs, rate) {
  const gates = FLASH_FRAMES.map((f) => {
    const start = f / FPS + lagMs / 1000;
    return `between(t,${start.toFixed(6)},${(start + 0.06).toFixed(6)})`;
  }).join('+');
  return ['-f', 'lavfi', '-i', `aevalsrc='0.5*sin(2*PI*1000*t)*(${gates})':s=${rate}:d=${SECONDS}:c=stereo`];
}

const h264 = ['-c:v', 'libx264', '-preset', 'veryfast', '-bf', '3', '-pix_fmt', 'yuv420p'];

// name, how ffmpeg makes it, what the page must give: the command line's answer within
// `tolerance` ms, or a message (`error`) where the command line has none or reads what
// the browser cannot.
const CASES = [
  { name: 'h264-aac-bframes.mp4', tolerance: 0.5,
    make: (out) => ffmpeg([...flashVideo(FLASH_FRAMES), ...beepSound(112.2, 48000), ...h264, '-c:a', 'aac', '-b:a', '160k', '-shortest', out]) },
  // Matroska keeps times to the millisecond: the first Opus block, 6.5 ms of priming
  // before 0, is stored at -7 ms; the sound after the priming starts at 0, not -0.5.
  { name: 'h264-opus.mkv', tolerance: 0.5,
    make: (out) => ffmpeg([...flashVideo(FLASH_FRAMES), ...beepSound(-73.4, 48000), ...h264, '-c:a', 'libopus', '-b:a', '128k', '-shortest', out]) },
  { name: 'h264-pcm.mov', tolerance: 0.1,
    make: (out) => ffmpeg([...flashVideo(FLASH_FRAMES), ...beepSound(250.7, 44100), ...h264, '-c:a', 'pcm_s16le', '-shortest', out]) },
  { name: 'beyond-slider.mp4', tolerance: 0.5,
    make: (out) => ffmpeg([...flashVideo(FLASH_FRAMES), ...beepSound(812.5, 48000), ...h264, '-c:a', 'aac', '-shortest', out]) },
  { name: 'reference-clip.mov', reference: 'reference.wav', tolerance: 0.1,
    make: (out, dir) => {
      const noise = ['-f', 'lavfi', '-i', `anoisesrc=d=${SECONDS}:c=pink:seed=7:r=48000:a=0.3`];
      ffmpeg([...noise, '-c:a', 'pcm_s16le', path.join(dir, 'reference.wav')]);
      // The clip's sound is the reference's, 2310 samples (48.125 ms) late.
      ffmpeg([...flashVideo([]), '-i', path.join(dir, 'reference.wav'), '-filter:a', 'adelay=delays=2310S:all=1',
        ...h264, '-c:a', 'pcm_s16le', '-shortest', out]);
    } },
  { name: 'no-flashes.mp4', error: true,
    make: (out) => ffmpeg([...flashVideo([]), ...beepSound(40, 48000), ...h264, '-c:a', 'aac', '-shortest', out]) },
  { name: 'ffv1.mkv', error: true, commandLineMeasures: true,
    make: (out) => ffmpeg([...flashVideo(FLASH_FRAMES), ...beepSound(33.3, 48000), '-c:v', 'ffv1', '-c:a', 'flac', '-shortest', out]) },
  { name: 'not-a-recording.txt', error: true,
    make: (out) => fs.writeFileSync(out, 'not a recording\n') },
];

function commandLine(clip, reference) {
  const args = ['measure', clip, '--json', '--quiet'];
  if (reference) args.push('--reference', reference);
  const run = spawnSync(brisdale, args, { encoding: 'utf8' });
  return { status: run.status, json: run.stdout.trim() ? JSON.parse(run.stdout) : null, stderr: run.stderr };
}

let dir;
let browser;
let server;
let serverUrl;
const expected = new Map();

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'measure-page-'));
  for (const item of CASES) {
    item.make(path.join(dir, item.name), dir);
    expected.set(item.name, commandLine(path.join(dir, item.name), item.reference && path.join(dir, item.reference)));
  }
  // Each launch starts from a fresh profile folder of playwright's own.
  browser = await chromium.launch({
    executablePath: browserPath,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  server = http.createServer((request, response) => {
    if (request.url !== '/measure.html') { response.writeHead(404); response.end(); return; }
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    fs.createReadStream(page).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  serverUrl = `http://127.0.0.1:${server.address().port}/measure.html`;
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// Gives the page a clip (and a reference), and waits for #result's answer.
async function measureInPage(tab, clip, reference) {
  await tab.evaluate(() => {
    document.getElementById('clip').value = '';  // so that the reference alone starts nothing
    const result = document.getElementById('result');
    for (const key of ['lagMs', 'offsetMs', 'confidence', 'error']) delete result.dataset[key];
  });
  await tab.setInputFiles('#reference', reference ? [reference] : []);
  await tab.setInputFiles('#clip', clip);
  const handle = await tab.waitForFunction(() => {
    const data = document.getElementById('result').dataset;
    return data.error !== undefined || data.lagMs !== undefined ? { ...data } : null;
  }, null, { timeout: 120000 });
  return handle.jsonValue();
}

for (const [where, url] of [['from disk (file://)', () => 'file://' + page], ['served over http', () => serverUrl]]) {
  describe(`the page ${where}`, () => {
    let tab;
    const log = [];
    before(async () => {
      const context = await browser.newContext({ locale: 'ja-JP' });
      tab = await context.newPage();
      tab.on('pageerror', (error) => log.push(String(error)));
      tab.on('request', (request) => {
        if (!/^(file|data|blob):/.test(request.url()) && request.url() !== serverUrl) log.push('request: ' + request.url());
      });
      await tab.goto(url());
    });

    // One page for every case in turn: each answer also shows the page stays usable after the one before.
    for (const item of CASES) {
      test(item.name, async () => {
        const cli = expected.get(item.name);
        const got = await measureInPage(tab, path.join(dir, item.name), item.reference && path.join(dir, item.reference));
        if (item.error) {
          assert.ok(got.error && got.error.length > 10, `a message in the page, got ${JSON.stringify(got)}`);
          assert.strictEqual(got.lagMs, undefined);
          if (item.commandLineMeasures) {
            assert.strictEqual(cli.status, 0, cli.stderr);
            assert.match(got.error, /brisdale measure/);
          } else {
            assert.notStrictEqual(cli.status, 0);
          }
          return;
        }
        assert.strictEqual(cli.status, 0, cli.stderr);
        assert.strictEqual(got.error, undefined, got.error);
        const difference = Number(got.lagMs) - cli.json.lagMs;
        console.log(`${item.name} ${where}: page ${Number(got.lagMs).toFixed(3)} ms, command line ${cli.json.lagMs.toFixed(3)} ms, difference ${difference.toFixed(3)} ms`);
        assert.ok(Math.abs(difference) <= item.tolerance + 5e-4,
          `page ${got.lagMs} ms, command line ${cli.json.lagMs} ms: more than ${item.tolerance} ms apart`);
        // The same slider value, but for lags on either side of a half millisecond.
        const sameSide = Math.round(Number(got.lagMs)) === Math.round(cli.json.lagMs);
        if (sameSide || cli.json.offsetMs === null) assert.strictEqual(got.offsetMs, String(cli.json.offsetMs));
        else assert.strictEqual(Math.abs(Number(got.offsetMs) - cli.json.offsetMs), 1);
        assert.ok(Math.abs(Number(got.confidence) - cli.json.confidence) <= 0.05,
          `confidence ${got.confidence} against ${cli.json.confidence}`);
      });
    }

    test('nothing went wrong in the page and nothing was fetched from outside', () => {
      assert.deepStrictEqual(log, []);
    });
  });
}

test('the page switches language and keeps its answer', async () => {
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1000, height: 1000 } });
  const tab = await context.newPage();
  await tab.goto('file://' + page);
  assert.strictEqual(await tab.locator('h1').textContent(), 'Measure the sound lag');
  const got = await measureInPage(tab, path.join(dir, 'h264-aac-bframes.mp4'));
  assert.ok(got.lagMs !== undefined, JSON.stringify(got));
  await tab.click('[data-lang="ja"]');
  assert.strictEqual(await tab.locator('h1').textContent(), '音ずれを測る');
  assert.match(await tab.locator('#result').textContent(), /「音ずれ」に設定する値/);
  assert.strictEqual((await tab.locator('#result').getAttribute('data-lag-ms')), got.lagMs);
  if (process.env.SCREENSHOT) await tab.screenshot({ path: process.env.SCREENSHOT, fullPage: true });
  await context.close();
});
