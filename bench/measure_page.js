// The measuring page's time against the command line's, on a 2-minute 1080p H.264
// clip with AAC sound (flashes and beeps at irregular moments), made here with ffmpeg.
// Both measure the same file; the page runs in Debian's headless Chromium, timed from
// the file's choice to its answer.
//   node bench/measure_page.js   (after web/build.sh and the native build)
'use strict';

const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const { chromium } = require(path.join(root, 'web/node_modules/playwright-core'));
const page = path.join(root, 'build/web/measure.html');
const brisdale = process.env.BRISDALE || path.join(root, 'build/native/renderer/brisdale');

const SECONDS = 120;
const FPS = 30000 / 1001;
const LAG = 0.0873;

function makeClip(out) {
  const flashes = [];
  for (let frame = 40, turn = 0; frame < SECONDS * FPS - 60; frame += [97, 131, 83, 149, 113][turn++ % 5]) flashes.push(frame);
  const enable = flashes.map((f) => `between(n,${f},${f + 1})`).join('+');
  const gates = flashes.map((f) => `between(t,${(f / FPS + LAG).toFixed(6)},${(f / FPS + LAG + 0.06).toFixed(6)})`).join('+');
  console.log(`making ${out}: ${SECONDS} s of 1080p H.264 and AAC, ${flashes.length} flashes`);
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', `testsrc2=s=1920x1080:r=30000/1001:d=${SECONDS},drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='${enable}'`,
    '-f', 'lavfi', '-i', `aevalsrc='0.5*sin(2*PI*1000*t)*(${gates})':s=48000:d=${SECONDS}:c=stereo`,
    '-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', out]);
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'measure-page-bench-'));
  try {
    const clip = path.join(dir, 'long.mp4');
    makeClip(clip);

    let started = process.hrtime.bigint();
    const run = spawnSync(brisdale, ['measure', clip, '--json', '--quiet'], { encoding: 'utf8' });
    const commandSeconds = Number(process.hrtime.bigint() - started) / 1e9;
    if (run.status !== 0) throw new Error(run.stderr);
    console.log(`brisdale measure: ${commandSeconds.toFixed(1)} s, ${run.stdout.trim()}`);

    const browser = await chromium.launch({
      executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    const tab = await browser.newPage();
    await tab.goto('file://' + page);
    started = process.hrtime.bigint();
    await tab.setInputFiles('#clip', clip);
    const handle = await tab.waitForFunction(() => {
      const data = document.getElementById('result').dataset;
      return data.error !== undefined || data.lagMs !== undefined ? { ...data } : null;
    }, null, { timeout: 1800000, polling: 200 });
    const pageSeconds = Number(process.hrtime.bigint() - started) / 1e9;
    const answer = await handle.jsonValue();
    await browser.close();
    console.log(`the page: ${pageSeconds.toFixed(1)} s, ${JSON.stringify(answer)}`);
    console.log(`the page takes ${(pageSeconds / commandSeconds).toFixed(2)} times the command line's time`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(`bench/measure_page.js: ${error.message}`);
  process.exit(1);
});
