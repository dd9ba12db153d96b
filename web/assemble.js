// Puts the page together: web/measure.html with the measuring core, the demuxer and
// the page's script inlined as classic scripts, and the demuxer's WebAssembly as a
// data: URL, since a page opened from disk may not fetch files beside it.
// usage: node web/assemble.js CORE.js DEMUXER.umd.cjs DEMUXER.wasm OUT.html
'use strict';
const fs = require('fs');
const path = require('path');

const [corePath, demuxerPath, wasmPath, outPath] = process.argv.slice(2);
const here = __dirname;
const template = fs.readFileSync(path.join(here, 'measure.html'), 'utf8');
// A script's text must not close its own element early.
const inline = (text) => text.replace(/<\/script/gi, '<\\/script');
const pieces = {
  '/*@CORE@*/': inline(fs.readFileSync(corePath, 'utf8')),
  '/*@DEMUXER@*/': inline(fs.readFileSync(demuxerPath, 'utf8')),
  '/*@DEMUXER_WASM@*/': JSON.stringify('data:application/wasm;base64,' + fs.readFileSync(wasmPath).toString('base64')),
  '/*@PAGE@*/': inline(fs.readFileSync(path.join(here, 'page.js'), 'utf8')),
};
let page = template;
for (const [mark, text] of Object.entries(pieces)) {
  if (!page.includes(mark)) throw new Error(`web/measure.html has no ${mark}`);
  page = page.split(mark).join(text);
}
fs.writeFileSync(outPath, page);
