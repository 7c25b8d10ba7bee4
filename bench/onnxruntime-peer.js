// The Parakeet v3 benchmark's model set in ONNX Runtime: started by
// korvane_parakeet_v3_benchmark once per round and variant, it loads the
// ONNX forms of the set, runs the 15 s window (preprocessor, encoder, and
// the greedy loop as the libtorch twin runs it: one joint prediction per
// encoder frame, one decoder prediction per emitted token) and the minute
// as its four windows, and prints one row in the benchmark's format:
//
//   ROW <variant> <threads> key=value ...
//
//   node onnxruntime-peer.js --ort DIR --folder PATH --variant ort-int8|ort-int8-qdq|ort-int8-u8|ort-int8-reduce-range|ort-fp32
//       --threads N --weight-bytes N [--short]
//   ... --agreement        the encoder on agreement-mel.f32, written to agreement-encoder-<variant>.f32
//   ... --encoder-only N   N encoder passes, each printed, then ONNX Runtime's profile per operation
//
// DIR is the onnxruntime-node package folder; the sessions use the given
// intra-op thread count, one inter-op thread and every graph optimization.
'use strict';

const fs = require('fs');
const path = require('path');

function parse(argv) {
  const options = { short: false, agreement: false, encoderOnly: 0 };
  for (let i = 2; i < argv.length; ++i) {
    const key = argv[i];
    if (key === '--short') options.short = true;
    else if (key === '--agreement') options.agreement = true;
    else if (i + 1 < argv.length) {
      const value = argv[++i];
      if (key === '--ort') options.ort = value;
      else if (key === '--folder') options.folder = value;
      else if (key === '--variant') options.variant = value;
      else if (key === '--threads') options.threads = Number(value);
      else if (key === '--weight-bytes') options.weightBytes = Number(value);
      else if (key === '--encoder-only') options.encoderOnly = Number(value);
      else throw new Error(`unknown option ${key}`);
    } else throw new Error(`option ${key} needs a value`);
  }
  if (!options.ort || !options.folder || !options.variant || !(options.threads > 0))
    throw new Error('--ort, --folder, --variant and --threads are needed');
  return options;
}

// Sizes of the set (as the benchmark writes it).
const windowSamples = 240000;
const sampleRate = 16000;
const width = 1024;
const predictionWidth = 640;
const layers = 2;
const blank = 8192;

function statusKilobytes(key) {
  const line = fs.readFileSync('/proc/self/status', 'utf8').split('\n').find((l) => l.startsWith(key));
  return line ? Number(line.slice(key.length).trim().split(/\s+/)[0]) : 0;
}

function readFloats(file) {
  const bytes = fs.readFileSync(file);
  return new Float32Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
}

function filesBytes(model) {
  return [model, model + '.data'].reduce((sum, f) => sum + (fs.existsSync(f) ? fs.statSync(f).size : 0), 0);
}

const seconds = (start) => Number(process.hrtime.bigint() - start) / 1e9;

async function main() {
  const options = parse(process.argv);
  const ort = require(path.resolve(options.ort));
  const form = options.variant.replace(/^ort-/, '');
  const onnx = path.join(options.folder, 'onnx');
  const models = {
    preprocessor: path.join(onnx, 'Preprocessor.onnx'),
    encoder: path.join(onnx, form, 'Encoder.onnx'),
    decoder: path.join(onnx, form, 'Decoder.onnx'),
    joint: path.join(onnx, form, 'JointDecision.onnx'),
    tiny: path.join(onnx, 'Tiny.onnx'),
  };
  const sessionOptions = (extra = {}) => ({
    intraOpNumThreads: options.threads,
    interOpNumThreads: 1,
    executionMode: 'sequential',
    graphOptimizationLevel: 'all',
    ...extra,
  });
  const window = readFloats(path.join(options.folder, 'window.f32'));
  const minute = options.short ? null : readFloats(path.join(options.folder, 'minute.f32'));

  if (options.agreement || options.encoderOnly > 0) {
    const profile = options.encoderOnly > 0;
    const prefix = path.join(options.folder, `profile-${options.variant}-${options.threads}`);
    const encoder = await ort.InferenceSession.create(
      models.encoder, sessionOptions(profile ? { enableProfiling: true, profileFilePrefix: prefix } : {}));
    const mel = readFloats(path.join(options.folder, 'agreement-mel.f32'));
    const feeds = {
      mel: new ort.Tensor('float32', mel, [1, 128, mel.length / 128]),
      mel_length: new ort.Tensor('int32', Int32Array.of(mel.length / 128), [1]),
    };
    if (options.agreement) {
      const result = await encoder.run(feeds);
      fs.writeFileSync(path.join(options.folder, `agreement-encoder-${options.variant}.f32`),
                       Buffer.from(result.encoder.data.buffer, result.encoder.data.byteOffset, result.encoder.data.byteLength));
      return;
    }
    for (let i = 0; i < options.encoderOnly; ++i) {
      const start = process.hrtime.bigint();
      await encoder.run(feeds);
      console.log(`encoder ${(seconds(start) * 1e3).toFixed(1)} ms`);
    }
    encoder.endProfiling();
    printProfile(options.folder, path.basename(prefix));
    return;
  }

  const before = statusKilobytes('VmRSS:') * 1024;
  const loadStart = process.hrtime.bigint();
  const preprocessor = await ort.InferenceSession.create(models.preprocessor, sessionOptions());
  const encoder = await ort.InferenceSession.create(models.encoder, sessionOptions());
  const decoder = await ort.InferenceSession.create(models.decoder, sessionOptions());
  const joint = await ort.InferenceSession.create(models.joint, sessionOptions());
  const loadSeconds = seconds(loadStart);
  const loaded = statusKilobytes('VmRSS:') * 1024 - before;
  const ownBytes = [models.preprocessor, models.encoder, models.decoder, models.joint].reduce((s, m) => s + filesBytes(m), 0);

  const zeros = new Float32Array(layers * predictionWidth);
  const decoderStep = async (token, h, c) => {
    const result = await decoder.run({
      targets: new ort.Tensor('int32', Int32Array.of(token), [1, 1]),
      target_length: new ort.Tensor('int32', Int32Array.of(1), [1]),
      h_in: new ort.Tensor('float32', h, [layers, 1, predictionWidth]),
      c_in: new ort.Tensor('float32', c, [layers, 1, predictionWidth]),
    });
    return { decoded: result.decoder.data, h: result.h_out.data, c: result.c_out.data };
  };
  const jointStep = async (frame, decoded) => {
    const result = await joint.run({
      encoder_step: new ort.Tensor('float32', frame, [1, width, 1]),
      decoder_step: new ort.Tensor('float32', decoded, [1, predictionWidth, 1]),
    });
    return { token: result.token_id.data[0], duration: result.duration.data[0] };
  };
  const preprocess = async (samples) => (await preprocessor.run({
    audio_signal: new ort.Tensor('float32', samples, [1, windowSamples]),
    audio_length: new ort.Tensor('int32', Int32Array.of(windowSamples), [1]),
  }));
  const encode = async (mel) => (await encoder.run({ mel: mel.mel, mel_length: mel.mel_length })).encoder;
  // Greedy steps over every frame, as the libtorch twin takes them.
  const loop = async (encoded) => {
    const frames = encoded.dims[2];
    const values = encoded.data;
    const frame = new Float32Array(width);
    let state = await decoderStep(blank, zeros, zeros);
    for (let t = 0; t < frames; ++t) {
      for (let i = 0; i < width; ++i) frame[i] = values[i * frames + t];
      const { token } = await jointStep(frame, state.decoded);
      if (token !== blank) state = await decoderStep(token, state.h, state.c);
    }
  };

  // A first pass warms the sessions up; the second is measured.
  let pre = 0, enc = 0, loopSeconds = 0;
  for (let round = 0; round < 2; ++round) {
    let start = process.hrtime.bigint();
    const mel = await preprocess(window);
    pre = seconds(start);
    start = process.hrtime.bigint();
    const encoded = await encode(mel);
    enc = seconds(start);
    start = process.hrtime.bigint();
    await loop(encoded);
    loopSeconds = seconds(start);
  }
  const peak = statusKilobytes('VmHWM:') * 1024 - before;
  const row = {
    load_s: loadSeconds,
    kernel_threads: options.threads,
    loaded_over_files: loaded / options.weightBytes,
    peak_over_files: peak / options.weightBytes,
    peak_mb: peak / (1 << 20),
    own_files_mb: ownBytes / (1 << 20),
    pre_rtf: pre / 15,
    enc_rtf: enc / 15,
    loop_rtf: loopSeconds / 15,
    loop_share: loopSeconds / (pre + enc + loopSeconds),
    x15: 15 / (pre + enc + loopSeconds),
  };
  if (minute) {
    // The minute as its four windows one after another.
    const cpuStart = process.cpuUsage();
    const start = process.hrtime.bigint();
    for (let at = 0; at + windowSamples <= minute.length; at += windowSamples)
      await loop(await encode(await preprocess(minute.subarray(at, at + windowSamples))));
    const whole = seconds(start);
    const cpu = process.cpuUsage(cpuStart);
    row.x60 = minute.length / sampleRate / whole;
    row.cpu_per_audio_s = (cpu.user + cpu.system) / 1e6 / (minute.length / sampleRate);
  }
  const calls = 200;
  const encoded = await encode(await preprocess(window));
  const frame = new Float32Array(width);
  for (let i = 0; i < width; ++i) frame[i] = encoded.data[i * encoded.dims[2]];
  let start = process.hrtime.bigint();
  for (let i = 0; i < calls; ++i) await decoderStep(5, zeros, zeros);
  row.decoder_ms = seconds(start) / calls * 1e3;
  const decoded = new Float32Array(predictionWidth);
  start = process.hrtime.bigint();
  for (let i = 0; i < calls; ++i) await jointStep(frame, decoded);
  row.joint_ms = seconds(start) / calls * 1e3;
  const tiny = await ort.InferenceSession.create(models.tiny, sessionOptions());
  const tinyFeeds = { x: new ort.Tensor('float32', new Float32Array(predictionWidth), [1, predictionWidth, 1]) };
  await tiny.run(tinyFeeds);
  start = process.hrtime.bigint();
  for (let i = 0; i < 10 * calls; ++i) await tiny.run(tinyFeeds);
  row.fixed_us = seconds(start) / (10 * calls) * 1e6;

  const values = Object.keys(row).sort().map((key) => `${key}=${Number(row[key].toPrecision(6))}`);
  console.log(`ROW ${options.variant} ${options.threads} ${values.join(' ')}`);
}

// The kernel time per operation type of the profiled encoder passes after
// the first, per pass, largest first.
function printProfile(folder, prefix) {
  const file = fs.readdirSync(folder).filter((f) => f.startsWith(prefix) && f.endsWith('.json')).sort().pop();
  const events = JSON.parse(fs.readFileSync(path.join(folder, file), 'utf8'));
  const runs = events.filter((e) => e.cat === 'Session' && e.name === 'model_run').sort((a, b) => a.ts - b.ts);
  const warmEnd = runs.length > 1 ? runs[0].ts + runs[0].dur : 0;
  const passes = Math.max(1, runs.length - (runs.length > 1 ? 1 : 0));
  const perType = new Map();
  let total = 0;
  for (const e of events) {
    if (e.cat !== 'Node' || !e.name.endsWith('_kernel_time') || e.ts < warmEnd) continue;
    const type = e.args && e.args.op_name ? e.args.op_name : e.name;
    const entry = perType.get(type) || { us: 0, calls: 0 };
    entry.us += e.dur;
    entry.calls += 1;
    perType.set(type, entry);
    total += e.dur;
  }
  console.log(`ONNX Runtime profile, ${passes} encoder passes after the first (${file}):`);
  for (const [type, entry] of [...perType].sort((a, b) => b[1].us - a[1].us))
    console.log(`  ${type}: ${(entry.us / passes / 1e3).toFixed(1)} ms per pass, ${(100 * entry.us / total).toFixed(1)} %, ` +
                `${Math.round(entry.calls / passes)} calls`);
}

main().catch((error) => {
  console.error(`onnxruntime-peer: ${error.stack || error}`);
  process.exit(1);
});
