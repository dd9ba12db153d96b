// The measuring page: decodes a recording with the browser's own decoders (WebCodecs,
// the demuxer for the container), takes each frame's brightness and the sound mixed
// to one channel exactly as `brisdale measure` does, and hands them to the measuring
// core (measure/, compiled to WebAssembly) for the answer. Nothing leaves the machine.
'use strict';

(function () {
  // The "音ずれ" slider's largest magnitude, ms: the plug-in's table says 599.
  const SLIDER_REACH_MS = 599;
  const SEARCH_MS = 2000;
  const SOUND_CHUNK = 16384;
  // A jump in the sound's timestamps larger than this is a gap or an overlap; smaller
  // ones are the container's rounding.
  const TIMESTAMP_SLACK_SECONDS = 0.020;

  const TEXT = {
    ja: {
      title: '音ずれを測る',
      lead: '同期テスト用の動画（sync-test.mp4）を再生して録画したファイルを選ぶか、ここにドロップしてください。音が映像より何ミリ秒遅れているかと、Brisdale の「音ずれ」に設定する値を表示します。ファイルはこのパソコンの中だけで処理され、どこにも送られません。',
      clipLabel: '録画したファイル',
      referenceLabel: '基準の音（任意）',
      dropHint: '基準の音を選ぶと、フラッシュとビープの代わりに、録画の音と基準の音を比べて測ります（基準の音は録画の映像と同期している音です）。',
      footer: 'Brisdale の測定ページ。同じ測定はコマンドライン（brisdale measure）でもできます。',
      loading: '準備しています…',
      readingFile: 'ファイルを読んでいます…',
      decodingPicture: '映像を解析しています',
      decodingSound: '音を解析しています',
      decodingReference: '基準の音を解析しています',
      computing: '計算しています…',
      lag: '音の遅れ',
      offset: '「音ずれ」に設定する値',
      offsetBeyond: '「音ずれ」では直せません',
      signLate: '音が映像より遅れています。遅れを取り戻すため、「音ずれ」はマイナスの値になります。',
      signEarly: '音が映像より早く来ています。「音ずれ」はプラスの値になります。',
      signNone: '音と映像は合っています。',
      beyond: (reach) => `遅れが大きすぎて、「音ずれ」（±${reach} ms）では直せません。`,
      remains: (ms) => `設定したあとに残るずれ: ${ms} ms`,
      confidence: '確からしさ',
      confidenceHelp: '0〜1。1 に近いほど確かです。',
      events: (n, e) => `${e} 回のフラッシュのうち ${n} 回にビープが対応しました。`,
      reference: '録画の音と基準の音を比べました。',
      drift: (ppm) => `ドリフト: ${ppm} ppm（録画が長くなるにつれて遅れが変わります）`,
      plotTitle: 'フラッシュ（橙）とビープの始まり（青）、組ごとの遅れ',
      plotReference: '録画の音と基準の音の相関（ピークの前後 50 ms）',
      seconds: '秒',
      errorTitle: '測れませんでした',
      errors: {
        'no-flashes': '映像にフラッシュが見つかりません。同期テスト用の動画を、画面全体に表示して録画してください。',
        'no-beeps': '音にビープの始まりが見つかりません。録画に音が入っているか確かめてください。',
        'no-agreement': 'フラッシュとビープの組が、一つの遅れにそろいません。録画し直すか、別の区間を録画してください。',
        'no-correlation': '録画の音と基準の音から、はっきりした遅れが求まりません。',
        'no-picture': 'このファイルには映像がありません。フラッシュで測るには映像が、音だけなら基準の音が必要です。',
        'no-sound': 'このファイルには音がありません。',
        'unreadable': (what) => `このブラウザーはこのファイルの形式（${what}）を読めません。コマンドラインの brisdale measure なら読めます。`,
        'unsupported-video': (what) => `このブラウザーはこの映像の形式（${what}）をデコードできません。コマンドラインの brisdale measure なら読めます。`,
        'unsupported-audio': (what) => `このブラウザーはこの音の形式（${what}）をデコードできません。コマンドラインの brisdale measure なら読めます。`,
        'decode-failed': (what) => `デコード中にエラーが起きました（${what}）。ファイルが壊れているかもしれません。`,
        'no-webcodecs': 'このブラウザーは WebCodecs に対応していません。新しい Chrome、Edge、Firefox、Safari で開いてください。',
        'failed': (what) => `予期しないエラー: ${what}`,
      },
      detail: '詳細（英語）: ',
    },
    en: {
      title: 'Measure the sound lag',
      lead: 'Pick, or drop here, a recording of the sync-test clip (sync-test.mp4) played through your capture chain. The page shows how many milliseconds the sound comes after the picture, and the value to set on Brisdale\'s "音ずれ" slider. The file is read on this computer only and sent nowhere.',
      clipLabel: 'Recording',
      referenceLabel: 'Reference sound (optional)',
      dropHint: 'With a reference sound, the page compares the recording\'s sound with it instead of using flashes and beeps (the reference is sound known to be in sync with the recording\'s picture).',
      footer: 'Brisdale\'s measuring page. The command line (brisdale measure) measures the same way.',
      loading: 'Getting ready…',
      readingFile: 'Reading the file…',
      decodingPicture: 'Reading the picture',
      decodingSound: 'Reading the sound',
      decodingReference: 'Reading the reference',
      computing: 'Computing…',
      lag: 'Sound lag',
      offset: 'Set "音ずれ" to',
      offsetBeyond: '"音ずれ" cannot correct it',
      signLate: 'The sound comes after the picture. To bring it forward, "音ずれ" takes a negative value.',
      signEarly: 'The sound comes before the picture. "音ずれ" takes a positive value.',
      signNone: 'The sound is on the picture.',
      beyond: (reach) => `The lag is beyond what "音ずれ" (±${reach} ms) can correct.`,
      remains: (ms) => `Left after setting it: ${ms} ms`,
      confidence: 'Confidence',
      confidenceHelp: 'From 0 to 1; the nearer 1, the surer.',
      events: (n, e) => `${n} of ${e} flashes have their beep at this lag.`,
      reference: 'The recording\'s sound was compared with the reference.',
      drift: (ppm) => `Drift: ${ppm} ppm (the lag changes along the recording)`,
      plotTitle: 'Flashes (orange) and beep onsets (blue), with each pair\'s lag',
      plotReference: 'Correlation of the recording\'s sound with the reference (50 ms either side of the peak)',
      seconds: 's',
      errorTitle: 'No answer',
      errors: {
        'no-flashes': 'No flashes in the picture. Record the sync-test clip shown full screen.',
        'no-beeps': 'No beep onsets in the sound. Check that the recording has sound.',
        'no-agreement': 'The flashes and beeps do not agree on one lag. Record again, or record another stretch.',
        'no-correlation': 'No clear lag between the recording\'s sound and the reference.',
        'no-picture': 'The file has no picture. Flashes need one; for sound alone, give a reference sound.',
        'no-sound': 'The file has no sound.',
        'unreadable': (what) => `This browser cannot read this file's format (${what}). The command line, brisdale measure, reads it.`,
        'unsupported-video': (what) => `This browser cannot decode this picture format (${what}). The command line, brisdale measure, reads it.`,
        'unsupported-audio': (what) => `This browser cannot decode this sound format (${what}). The command line, brisdale measure, reads it.`,
        'decode-failed': (what) => `Decoding failed (${what}). The file may be damaged.`,
        'no-webcodecs': 'This browser has no WebCodecs. Open the page in a recent Chrome, Edge, Firefox or Safari.',
        'failed': (what) => `Unexpected error: ${what}`,
      },
      detail: 'Details: ',
    },
  };

  // A failure the page reports: a kind it translates, what it concerns, the core's words.
  class MeasureError extends Error {
    constructor(kind, what, detail) {
      super(detail || what || kind);
      this.kind = kind;
      this.what = what || '';
      this.detail = detail || '';
    }
  }

  const $ = (id) => document.getElementById(id);
  let language = (navigator.language || 'en').toLowerCase().startsWith('ja') ? 'ja' : 'en';
  let shown = null;  // what #result shows, to draw again in another language
  let busy = false;
  let again = false;
  let corePromise = null;

  function text() { return TEXT[language]; }

  function applyLanguage() {
    document.documentElement.lang = language;
    for (const element of document.querySelectorAll('[data-text]')) element.textContent = text()[element.dataset.text];
    document.title = 'Brisdale — ' + text().title;
    for (const button of document.querySelectorAll('[data-lang]')) {
      button.setAttribute('aria-pressed', String(button.dataset.lang === language));
    }
    if (shown) show(shown);
  }

  function progress(label, share) {
    const box = $('progress');
    box.textContent = '';
    if (label === null) return;
    const span = document.createElement('span');
    span.textContent = label + (share === undefined ? '' : ` ${Math.floor(share * 100)}%`) + ' ';
    box.appendChild(span);
    if (share !== undefined) {
      const bar = document.createElement('progress');
      bar.max = 1;
      bar.value = share;
      box.appendChild(bar);
    }
  }

  function loadCore() {
    if (!corePromise) {
      corePromise = BrisdaleCore().then((core) => {
        cellGrid = { columns: core._bm_cell_columns(), rows: core._bm_cell_rows() };
        return core;
      });
    }
    return corePromise;
  }

  // ---- Reading a file with the demuxer and the browser's decoders.

  function newDemuxer() {
    return new self['web-demuxer'].WebDemuxer({ wasmFilePath: DEMUXER_WASM });
  }

  async function openContainer(file) {
    const demuxer = newDemuxer();
    try {
      await demuxer.load(file);
    } catch (error) {
      console.warn('the demuxer cannot read ' + file.name + ': ' + error);
      demuxer.destroy();
      return null;
    }
    // A stream the file does not have is refused; a file the demuxer cannot read has none.
    const stream = (type) => demuxer.getMediaStream(type).catch(() => null);
    const info = { streams: [await stream('video'), await stream('audio')].filter(Boolean) };
    if (info.streams.length === 0) {
      demuxer.destroy();
      return null;
    }
    return { demuxer, info };
  }

  function firstStream(info, type) {
    return info.streams.find((stream) => stream.codec_type_string === type) || null;
  }

  function fraction(text) {
    const parts = String(text || '').split('/').map(Number);
    if (parts.length === 2 && parts[0] > 0 && parts[1] > 0) return { rate: parts[0], scale: parts[1] };
    return null;
  }

  // Feeds a demuxed stream to a decoder, holding back while the decoder's queue is long.
  async function pump(reader, decoder, onChunk) {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      while (decoder.decodeQueueSize > 8) await new Promise((resolve) => setTimeout(resolve, 0));
      decoder.decode(value);
      if (onChunk) onChunk(value);
    }
    await decoder.flush();
  }

  // A frame's brightness by cells, as the command line takes it: the mean luma of each
  // cell of the core's grid (16 x 18), 0 to 1, limited-range luma stretched to it, from
  // 15 evenly spaced rows of each band.
  const lumaFormats = new Set(['I420', 'I420A', 'I422', 'I444', 'NV12']);
  const ROWS_READ_PER_BAND = 15;
  let cellGrid = { columns: 16, rows: 18 };
  let frameBuffer = new Uint8Array(0);
  let smallCanvas = null;

  function averageCells(plane, offset, stride, width, height, black, white) {
    const { columns, rows } = cellGrid;
    const sums = new Float64Array(columns * rows), counts = new Float64Array(columns * rows);
    const rowStep = Math.max(1, Math.floor(height / (rows * ROWS_READ_PER_BAND)));
    for (let y = 0; y < height; y += rowStep) {
      const band = Math.floor(y * rows / height);
      const line = offset + y * stride;
      for (let column = 0; column < columns; ++column) {
        const from = Math.floor(column * width / columns), to = Math.floor((column + 1) * width / columns);
        let sum = 0;
        for (let x = from; x < to; ++x) sum += plane[line + x];
        sums[band * columns + column] += sum;
        counts[band * columns + column] += to - from;
      }
    }
    const cells = new Float64Array(columns * rows);
    for (let i = 0; i < cells.length; ++i) {
      const mean = counts[i] > 0 ? sums[i] / counts[i] : 0;
      cells[i] = Math.min(1, Math.max(0, (mean - black) / (white - black)));
    }
    return cells;
  }

  function frameCells(frame) {
    if (lumaFormats.has(frame.format)) {
      const size = frame.allocationSize();
      if (frameBuffer.length < size) frameBuffer = new Uint8Array(size);
      return frame.copyTo(frameBuffer).then((layout) => {
        const width = frame.visibleRect.width, height = frame.visibleRect.height;
        const full = frame.colorSpace && frame.colorSpace.fullRange;
        return averageCells(frameBuffer, layout[0].offset, layout[0].stride, width, height, full ? 0 : 16, full ? 255 : 235);
      });
    }
    // Anything else: a small picture, its luma from the colours, then its cells.
    const width = cellGrid.columns * 8, height = cellGrid.rows * 8;
    if (!smallCanvas) smallCanvas = new OffscreenCanvas(width, height);
    const context = smallCanvas.getContext('2d', { willReadFrequently: true });
    context.drawImage(frame, 0, 0, width, height);
    const pixels = context.getImageData(0, 0, width, height).data;
    const gray = new Uint8Array(width * height);
    for (let i = 0; i < gray.length; ++i) {
      gray[i] = Math.round(0.299 * pixels[4 * i] + 0.587 * pixels[4 * i + 1] + 0.114 * pixels[4 * i + 2]);
    }
    return Promise.resolve(averageCells(gray, 0, width, width, height, 0, 255));
  }

  async function decoderConfig(demuxer, type, stream) {
    const config = await demuxer.getDecoderConfig(type);
    const Decoder = type === 'video' ? VideoDecoder : AudioDecoder;
    let supported = false;
    try {
      supported = (await Decoder.isConfigSupported(config)).supported;
    } catch (error) {
      supported = false;
    }
    if (!supported) throw new MeasureError(type === 'video' ? 'unsupported-video' : 'unsupported-audio', stream.codec_name);
    return config;
  }

  // Every frame's time (µs, as decoded) and brightness by cells, in presentation order.
  async function readPicture(demuxer, stream, report) {
    const config = await decoderConfig(demuxer, 'video', stream);
    const frames = [];
    const pending = [];
    let failure = null;
    const average = fraction(stream.avg_frame_rate);
    const expected = Number(stream.nb_frames) || (average ? Math.round((stream.duration || 0) * average.rate / average.scale) : 0);
    const decoder = new VideoDecoder({
      output: (frame) => {
        const timestamp = frame.timestamp;
        pending.push(frameCells(frame).then((cells) => {
          frame.close();
          frames.push({ timestamp, cells });
          if (frames.length % 16 === 0 && expected > 0) report(Math.min(1, frames.length / expected));
        }));
      },
      error: (error) => { failure = error; },
    });
    decoder.configure(config);
    try {
      await pump(demuxer.read('video').getReader(), decoder);
      await Promise.all(pending);
    } catch (error) {
      throw new MeasureError('decode-failed', String(failure || error));
    } finally {
      if (decoder.state !== 'closed') decoder.close();
    }
    if (failure) throw new MeasureError('decode-failed', String(failure));
    frames.sort((a, b) => a.timestamp - b.timestamp);
    return frames;
  }

  // The sound, channels mixed to one as 16-bit samples (the command line's reading),
  // on a clock whose sample 0 lies at `originUs`: what comes before is left out, gaps
  // are silence, and it ends at `length` samples when that is given. Chunks go to
  // `sink` as they are ready.
  async function readSound(demuxer, stream, originUs, length, sink, report) {
    const config = await decoderConfig(demuxer, 'audio', stream);
    const rate = config.sampleRate;
    let position = 0;  // next sample to hand on
    let placed = null;  // where the next block goes if the sound runs on
    let firstChunkUs = null;  // the first encoded block's time
    // The first block's time. Where the decoder drops an encoder's priming from it, its
    // time moves by the priming's length; a container that keeps times in whole
    // milliseconds (Matroska) stored the block's time rounded, and the priming counts
    // in its milliseconds too, rounded alike, as FFmpeg counts it: Opus's 6.5 ms from
    // a block stored at -7 ms starts the sound at 0, not at -0.5 ms.
    const blockTime = (timestamp) => {
      const trimmed = timestamp - firstChunkUs;
      if (placed !== null || firstChunkUs === null || trimmed <= 0 || firstChunkUs % 1000 !== 0) return timestamp;
      return firstChunkUs + Math.round(trimmed / 1000) * 1000;
    };
    let failure = null;
    const duration = stream.duration || 0;
    let planes = [];
    const decoder = new AudioDecoder({
      output: (data) => {
        try {
          const count = data.numberOfFrames, channels = data.numberOfChannels;
          if (planes.length !== channels || planes[0].length < count) {
            planes = Array.from({ length: channels }, () => new Float32Array(count));
          }
          for (let c = 0; c < channels; ++c) data.copyTo(planes[c], { planeIndex: c, format: 'f32-planar' });
          // The first block goes where its timestamp says; later ones run on from it
          // unless their timestamps jump by more than the slack (a gap or an overlap):
          // containers that keep times to the millisecond jitter by up to half of one.
          const stamped = Math.round((blockTime(data.timestamp) - originUs) * rate / 1e6);
          const slack = Math.floor(TIMESTAMP_SLACK_SECONDS * rate);
          const start = placed === null || Math.abs(stamped - placed) > slack ? stamped : placed;
          placed = start + count;
          data.close();
          const mixed = new Float32Array(count);
          for (let i = 0; i < count; ++i) {
            let sum = 0;
            for (let c = 0; c < channels; ++c) {
              const value = Math.round(planes[c][i] * 32768);
              sum += value > 32767 ? 32767 : value < -32768 ? -32768 : value;
            }
            mixed[i] = sum / (32768 * channels);
          }
          if (start > position) {
            const gap = length > 0 ? Math.min(start, length) - position : start - position;
            if (gap > 0) { sink(new Float32Array(gap)); position += gap; }
          }
          let from = Math.max(0, position - start);
          let to = length > 0 ? Math.min(count, length - start) : count;
          if (to > from) { sink(mixed.subarray(from, to)); position += to - from; }
          if (duration > 0) report(Math.min(1, position / (duration * rate)));
        } catch (error) {
          failure = failure || error;
        }
      },
      error: (error) => { failure = failure || error; },
    });
    decoder.configure(config);
    try {
      await pump(demuxer.read('audio').getReader(), decoder, (chunk) => {
        if (firstChunkUs === null) firstChunkUs = chunk.timestamp;
      });
    } catch (error) {
      throw new MeasureError('decode-failed', String(failure || error));
    } finally {
      if (decoder.state !== 'closed') decoder.close();
    }
    if (failure) throw new MeasureError('decode-failed', String(failure));
    while (length > 0 && position < length) {
      const gap = Math.min(SOUND_CHUNK, length - position);
      sink(new Float32Array(gap));
      position += gap;
    }
    return { rate, length: position };
  }

  // A recording as the measurement reads it: its frames (when it has a picture) and
  // its sound on the clock of its first frame, as far as its last frame reaches.
  async function readRecording(file, wantPicture, soundSink, stageNames) {
    const container = await openContainer(file);
    if (!container) return null;
    const { demuxer, info } = container;
    try {
      const video = firstStream(info, 'video');
      const audio = firstStream(info, 'audio');
      let frames = null;
      let originUs = 0;
      let length = 0;
      if (video && wantPicture) {
        frames = await readPicture(demuxer, video, (share) => progress(stageNames.picture, share));
        if (frames.length > 0) originUs = frames[0].timestamp;
      }
      if (!audio) return { frames, sound: null, info, video };
      if (video && !frames) {
        // The picture's first time and frame count, for the sound's clock.
        frames = await readPicture(demuxer, video, (share) => progress(stageNames.picture, share));
        originUs = frames.length > 0 ? frames[0].timestamp : 0;
      }
      const grid = video ? fraction(video.r_frame_rate) || fraction(video.avg_frame_rate) : null;
      const sampleRate = audio.sample_rate;
      if (video && grid && frames.length > 0) {
        // The sound lasts as long as the frames: frame k starts at sample ⌊k · rate · scale / videoRate⌋.
        length = Math.floor(frames.length * sampleRate * grid.scale / grid.rate);
      }
      const sound = await readSound(demuxer, audio, originUs, length, (chunk) => soundSink(chunk, sampleRate),
                                    (share) => progress(stageNames.sound, share));
      return { frames, sound, info, video, grid, originUs };
    } finally {
      demuxer.destroy();
    }
  }

  // A frame's time on the clip's clock: on a constant frame rate, its frame's exact
  // time when it lies within a quarter frame of it, since some containers keep times
  // to the millisecond only.
  function frameSeconds(frame, originUs, grid) {
    const seconds = (frame.timestamp - originUs) / 1e6;
    if (!grid) return seconds;
    const gridTime = Math.round(seconds * grid.rate / grid.scale) * grid.scale / grid.rate;
    return Math.abs(gridTime - seconds) < grid.scale / grid.rate / 4 ? gridTime : seconds;
  }

  function chunked(samples, size, each) {
    for (let i = 0; i < samples.length; i += size) each(samples.subarray(i, Math.min(samples.length, i + size)));
  }

  // Copies floats into the core's memory a chunk at a time and calls `add` on them.
  function feeder(core, add) {
    let pointer = 0, capacity = 0;
    return {
      feed(samples) {
        chunked(samples, SOUND_CHUNK, (chunk) => {
          if (chunk.length > capacity) {
            if (pointer) core._free(pointer);
            capacity = SOUND_CHUNK;
            pointer = core._malloc(capacity * 4);
          }
          core.HEAPF32.set(chunk, pointer >> 2);
          add(pointer, chunk.length);
        });
      },
      close() { if (pointer) core._free(pointer); pointer = 0; },
    };
  }

  async function measureFlashBeep(core, file) {
    const names = { picture: text().decodingPicture, sound: text().decodingSound };
    let started = false;
    const sound = feeder(core, (pointer, count) => core._bm_add_sound(pointer, count));
    const sink = (chunk, rate) => {
      if (!started) { core._bm_flash_beep_begin(rate, SEARCH_MS, SLIDER_REACH_MS); started = true; }
      sound.feed(chunk);
    };
    const recording = await readRecording(file, true, sink, names);
    sound.close();
    if (!recording) throw new MeasureError('unreadable', formatName(file));
    if (!recording.video) throw new MeasureError('no-picture');
    if (!recording.sound) throw new MeasureError('no-sound');
    progress(text().computing);
    if (!started) core._bm_flash_beep_begin(48000, SEARCH_MS, SLIDER_REACH_MS);
    const cellCount = cellGrid.columns * cellGrid.rows;
    const cells = core._malloc(cellCount * 8);
    try {
      for (const frame of recording.frames) {
        core.HEAPF64.set(frame.cells, cells >> 3);
        core._bm_add_frame(frameSeconds(frame, recording.originUs, recording.grid), cells);
      }
    } finally {
      core._free(cells);
    }
    const period = recording.grid ? recording.grid.scale / recording.grid.rate : 0;
    return callForJson(core, () => {
      const name = core._malloc(core.lengthBytesUTF8(file.name) + 1);
      core.stringToUTF8(file.name, name, core.lengthBytesUTF8(file.name) + 1);
      const answer = core._bm_flash_beep_finish(name, period);
      core._free(name);
      return answer;
    });
  }

  function callForJson(core, call) {
    const answer = JSON.parse(core.UTF8ToString(call()));
    if (answer.error) throw new MeasureError(answer.kind || 'failed', '', answer.error);
    return answer;
  }

  // The whole sound of a file, one channel, at its own rate: a recording's on its
  // first frame's clock, a sound file's from its first sample.
  async function readWholeSound(file, names) {
    const pieces = [];
    let rate = 0;
    const recording = await readRecording(file, false, (chunk, sampleRate) => { pieces.push(chunk.slice()); rate = sampleRate; }, names);
    if (recording && recording.sound) return { samples: concatenate(pieces), rate: recording.sound.rate };
    if (recording && !recording.sound) throw new MeasureError('no-sound');
    // Not a container the demuxer reads: a sound file, for the browser's own decoder.
    progress(names.sound);
    const bytes = await file.arrayBuffer();
    let buffer;
    try {
      buffer = await new OfflineAudioContext(1, 1, 48000).decodeAudioData(bytes);
    } catch (error) {
      throw new MeasureError('unreadable', formatName(file));
    }
    return { samples: mixBuffer(buffer), rate: buffer.sampleRate };
  }

  function concatenate(pieces) {
    const total = pieces.reduce((sum, piece) => sum + piece.length, 0);
    const all = new Float32Array(total);
    let at = 0;
    for (const piece of pieces) { all.set(piece, at); at += piece.length; }
    return all;
  }

  function mixBuffer(buffer) {
    const channels = buffer.numberOfChannels, mixed = new Float32Array(buffer.length);
    for (let c = 0; c < channels; ++c) {
      const data = buffer.getChannelData(c);
      for (let i = 0; i < data.length; ++i) {
        const value = Math.round(data[i] * 32768);
        mixed[i] += (value > 32767 ? 32767 : value < -32768 ? -32768 : value) / (32768 * channels);
      }
    }
    return mixed;
  }

  // One channel from `from` Hz to `to` Hz, by the browser's own resampler.
  async function resample(samples, from, to) {
    if (from === to || samples.length === 0) return samples;
    const length = Math.ceil(samples.length * to / from);
    const context = new OfflineAudioContext(1, length, to);
    const buffer = context.createBuffer(1, samples.length, from);
    buffer.copyToChannel(samples, 0);
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(context.destination);
    source.start();
    return (await context.startRendering()).getChannelData(0);
  }

  async function measureReference(core, clipFile, referenceFile) {
    const clip = await readWholeSound(clipFile, { picture: text().decodingPicture, sound: text().decodingSound });
    const reference = await readWholeSound(referenceFile, { picture: text().decodingReference, sound: text().decodingReference });
    progress(text().computing);
    const referenceSamples = await resample(reference.samples, reference.rate, clip.rate);
    core._bm_reference_begin(clip.rate, SEARCH_MS, SLIDER_REACH_MS);
    const pointer = core._malloc(SOUND_CHUNK * 4);
    let clipAt = 0, referenceAt = 0;
    let clipEnded = false, referenceEnded = false;
    try {
      while ((!clipEnded || !referenceEnded) && !core._bm_saturated()) {
        const referenceNext = !referenceEnded && (clipEnded || core._bm_wants_reference());
        const samples = referenceNext ? referenceSamples : clip.samples;
        const at = referenceNext ? referenceAt : clipAt;
        const count = Math.min(SOUND_CHUNK, samples.length - at);
        if (count > 0) {
          core.HEAPF32.set(samples.subarray(at, at + count), pointer >> 2);
          if (referenceNext) { core._bm_add_reference(pointer, count); referenceAt += count; }
          else { core._bm_add_clip(pointer, count); clipAt += count; }
        } else if (referenceNext) {
          referenceEnded = true;
        } else {
          clipEnded = true;
        }
      }
    } finally {
      core._free(pointer);
    }
    return callForJson(core, () => core._bm_reference_finish(clip.grid ? clip.grid.scale / clip.grid.rate : 0));
  }

  function formatName(file) {
    const dot = file.name.lastIndexOf('.');
    return dot >= 0 ? file.name.slice(dot + 1).toUpperCase() : (file.type || file.name);
  }

  // ---- Showing the answer.

  function show(what) {
    shown = what;
    const result = $('result');
    result.textContent = '';
    const canvas = $('plot');
    if (what.error) {
      canvas.hidden = true;
      const t = text();
      const message = t.errors[what.error.kind] || t.errors.failed;
      const words = typeof message === 'function' ? message(what.error.what || what.error.detail) : message;
      const box = document.createElement('div');
      box.className = 'error';
      const title = document.createElement('strong');
      title.textContent = t.errorTitle + ': ';
      box.appendChild(title);
      box.appendChild(document.createTextNode(words));
      if (what.error.detail && typeof message !== 'function') {
        const detail = document.createElement('p');
        detail.className = 'details';
        detail.textContent = t.detail + what.error.detail;
        box.appendChild(detail);
      }
      result.appendChild(box);
      return;
    }
    const answer = what.answer, t = text();
    const box = document.createElement('div');
    box.className = 'answer';
    const row = document.createElement('div');
    row.className = 'value-row';
    const add = (parent, tag, className, content) => {
      const element = document.createElement(tag);
      if (className) element.className = className;
      element.textContent = content;
      parent.appendChild(element);
      return element;
    };
    const lagBlock = add(row, 'div', '', '');
    add(lagBlock, 'div', 'caption', t.lag);
    add(lagBlock, 'div', 'big', `${answer.lagMs >= 0 ? '+' : ''}${answer.lagMs.toFixed(2)} ms`);
    const offsetBlock = add(row, 'div', '', '');
    add(offsetBlock, 'div', 'caption', answer.offsetMs === null ? t.offsetBeyond : t.offset);
    add(offsetBlock, 'div', 'big offset', answer.offsetMs === null ? '—' : String(answer.offsetMs));
    const confidenceBlock = add(row, 'div', '', '');
    add(confidenceBlock, 'div', 'caption', t.confidence);
    add(confidenceBlock, 'div', 'big', answer.confidence.toFixed(2));
    box.appendChild(row);
    const sign = answer.lagMs > 0.005 ? t.signLate : answer.lagMs < -0.005 ? t.signEarly : t.signNone;
    add(box, 'p', 'sign', answer.offsetMs === null ? `${sign} ${t.beyond(SLIDER_REACH_MS)}` : sign);
    const details = [];
    if (answer.offsetMs !== null) details.push(t.remains((answer.lagMs + answer.offsetMs).toFixed(2)));
    details.push(answer.method === 'flash-beep' ? t.events(answer.events, answer.expected) : t.reference);
    if (typeof answer.driftPpm === 'number') details.push(t.drift(answer.driftPpm.toFixed(1)));
    details.push(t.confidenceHelp);
    add(box, 'p', 'details', details.join(' '));
    add(box, 'p', 'details', `${t.detail}${answer.basis}${answer.notes.length ? '; ' + answer.notes.join('; ') : ''}`);
    result.appendChild(box);
    canvas.hidden = false;
    if (answer.method === 'flash-beep') drawFlashBeep(canvas, answer); else drawReference(canvas, answer);
  }

  function setResult(what) {
    const result = $('result');
    for (const key of ['lagMs', 'offsetMs', 'confidence', 'error']) delete result.dataset[key];
    show(what);
    if (what.error) {
      result.dataset.error = result.textContent;
    } else {
      result.dataset.lagMs = String(what.answer.lagMs);
      result.dataset.offsetMs = what.answer.offsetMs === null ? 'null' : String(what.answer.offsetMs);
      result.dataset.confidence = String(what.answer.confidence);
    }
  }

  const colours = { ink: '#212126', faint: '#8c8c99', lane: '#f6f6f8', picture: '#d98c1a', sound: '#3b6ea6', missing: '#cc3333' };

  function startPlot(canvas, title) {
    const context = canvas.getContext('2d');
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.fillStyle = '#fff';
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.fillStyle = colours.ink;
    context.font = '28px sans-serif';
    context.fillText(title, 40, 44);
    return context;
  }

  // The whole clip on one axis: its brightness, each flash (orange) and its beep's
  // onset (blue) with the pair's lag; flashes without a beep in red.
  function drawFlashBeep(canvas, answer) {
    const context = startPlot(canvas, text().plotTitle);
    const left = 70, right = canvas.width - 30, top = 90, laneHeight = 170, gap = 40;
    const end = Math.max(answer.soundSeconds, answer.frameTimes.length ? answer.frameTimes[answer.frameTimes.length - 1] : 0, 0.001);
    const x = (seconds) => left + (right - left) * seconds / end;
    context.fillStyle = colours.lane;
    context.fillRect(left, top, right - left, laneHeight);
    context.fillRect(left, top + laneHeight + gap, right - left, laneHeight);
    // Brightness.
    context.strokeStyle = colours.picture;
    context.lineWidth = 2;
    context.beginPath();
    answer.frameTimes.forEach((time, i) => {
      const y = top + laneHeight - answer.brightness[i] * laneHeight;
      if (i === 0) context.moveTo(x(time), y); else context.lineTo(x(time), y);
    });
    context.stroke();
    const paired = new Set(answer.pairFlashes.map((time) => time.toFixed(6)));
    for (const flash of answer.flashes) {
      context.strokeStyle = paired.has(flash.toFixed(6)) ? colours.picture : colours.missing;
      context.lineWidth = 3;
      context.beginPath();
      context.moveTo(x(flash), top);
      context.lineTo(x(flash), top + laneHeight);
      context.stroke();
    }
    // Onsets: faint for all, strong for the paired ones, with each pair's lag.
    context.strokeStyle = colours.faint;
    context.lineWidth = 1;
    for (const onset of answer.onsets) {
      context.beginPath();
      context.moveTo(x(onset), top + laneHeight + gap + laneHeight * 0.5);
      context.lineTo(x(onset), top + 2 * laneHeight + gap);
      context.stroke();
    }
    context.font = '22px sans-serif';
    answer.pairFlashes.forEach((flash, i) => {
      const onset = answer.pairOnsets[i];
      context.strokeStyle = colours.sound;
      context.lineWidth = 3;
      context.beginPath();
      context.moveTo(x(onset), top + laneHeight + gap);
      context.lineTo(x(onset), top + 2 * laneHeight + gap);
      context.stroke();
      context.strokeStyle = colours.faint;
      context.lineWidth = 1;
      context.setLineDash([6, 5]);
      context.beginPath();
      context.moveTo(x(flash), top + laneHeight);
      context.lineTo(x(onset), top + laneHeight + gap);
      context.stroke();
      context.setLineDash([]);
      context.fillStyle = colours.ink;
      const label = `${((onset - flash) * 1000).toFixed(1)}`;
      context.fillText(label, x(flash) + 6, top + 2 * laneHeight + gap + 30 + (i % 2) * 24);
    });
    // Time axis.
    context.fillStyle = colours.faint;
    context.font = '20px sans-serif';
    const step = end > 60 ? 10 : end > 20 ? 5 : end > 5 ? 1 : 0.5;
    for (let t = 0; t <= end + 1e-9; t += step) {
      context.fillText(`${Number(t.toFixed(1))} ${text().seconds}`, x(t) - 10, canvas.height - 16);
    }
  }

  // The correlation around its peak, the peak marked.
  function drawReference(canvas, answer) {
    const context = startPlot(canvas, text().plotReference);
    const left = 70, right = canvas.width - 30, top = 90, bottom = canvas.height - 60;
    const curve = answer.curve, rate = answer.lagSamples / (answer.lagMs / 1000) || 48000;
    context.fillStyle = colours.lane;
    context.fillRect(left, top, right - left, bottom - top);
    const middle = (top + bottom) / 2;
    context.strokeStyle = colours.faint;
    context.beginPath();
    context.moveTo(left, middle);
    context.lineTo(right, middle);
    context.stroke();
    context.strokeStyle = colours.sound;
    context.lineWidth = 2;
    context.beginPath();
    curve.forEach((value, i) => {
      const px = left + (right - left) * i / Math.max(1, curve.length - 1);
      const py = middle - value * (bottom - top) / 2;
      if (i === 0) context.moveTo(px, py); else context.lineTo(px, py);
    });
    context.stroke();
    const peakIndex = answer.lagSamples - answer.curveFirstLag;
    const px = left + (right - left) * peakIndex / Math.max(1, curve.length - 1);
    context.strokeStyle = colours.picture;
    context.lineWidth = 3;
    context.beginPath();
    context.moveTo(px, top);
    context.lineTo(px, bottom);
    context.stroke();
    context.fillStyle = colours.ink;
    context.font = '22px sans-serif';
    context.fillText(`${answer.lagMs.toFixed(2)} ms`, px + 8, top + 28);
    context.fillStyle = colours.faint;
    context.font = '20px sans-serif';
    const firstMs = answer.curveFirstLag / rate * 1000, lastMs = (answer.curveFirstLag + curve.length - 1) / rate * 1000;
    context.fillText(`${firstMs.toFixed(0)} ms`, left, canvas.height - 20);
    context.fillText(`${lastMs.toFixed(0)} ms`, right - 90, canvas.height - 20);
  }

  // ---- The page's flow.

  async function measure() {
    const clip = $('clip').files[0];
    if (!clip) return;
    if (busy) {
      // The files changed while measuring: measure again with them once done.
      again = true;
      return;
    }
    const reference = $('reference').files[0] || null;
    busy = true;
    const result = $('result');
    for (const key of ['lagMs', 'offsetMs', 'confidence', 'error']) delete result.dataset[key];
    result.textContent = '';
    $('plot').hidden = true;
    shown = null;
    try {
      if (typeof VideoDecoder === 'undefined' || typeof AudioDecoder === 'undefined') throw new MeasureError('no-webcodecs');
      progress(text().loading);
      const core = await loadCore();
      progress(text().readingFile);
      const answer = reference ? await measureReference(core, clip, reference) : await measureFlashBeep(core, clip);
      setResult({ answer });
    } catch (error) {
      const failure = error instanceof MeasureError ? error : new MeasureError('failed', String(error && error.message || error));
      setResult({ error: failure });
    } finally {
      progress(null);
      busy = false;
    }
    if (again) {
      again = false;
      measure();
    }
  }

  function start() {
    applyLanguage();
    for (const button of document.querySelectorAll('[data-lang]')) {
      button.addEventListener('click', () => { language = button.dataset.lang; applyLanguage(); });
    }
    $('clip').addEventListener('change', measure);
    $('reference').addEventListener('change', () => { if ($('clip').files[0]) measure(); });
    const drop = $('drop');
    drop.addEventListener('dragover', (event) => { event.preventDefault(); drop.classList.add('over'); });
    drop.addEventListener('dragleave', () => drop.classList.remove('over'));
    drop.addEventListener('drop', (event) => {
      event.preventDefault();
      drop.classList.remove('over');
      const files = event.dataTransfer.files;
      if (files.length === 0) return;
      const clipTransfer = new DataTransfer();
      clipTransfer.items.add(files[0]);
      $('clip').files = clipTransfer.files;
      if (files.length > 1) {
        const referenceTransfer = new DataTransfer();
        referenceTransfer.items.add(files[1]);
        $('reference').files = referenceTransfer.files;
      }
      measure();
    });
    loadCore();
  }

  start();
})();
