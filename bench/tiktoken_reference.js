// Reference figures from the npm `tiktoken` package (its Rust core as WebAssembly) for the
// tokenizer's tests and benchmark.
//   node tiktoken_reference.js counts <file with a JSON list of texts>  -> JSON list of token counts
//   node tiktoken_reference.js bench <UTF-8 text file> [rounds]           -> {"tokens", "seconds", "mbPerSecond"}
// Ordinary encoding: special-token texts count as plain text, as our counter does.
const fs = require('fs');
const path = require('path');
const { get_encoding } = require(path.join(__dirname, '..', 'third_party', 'node_modules', 'tiktoken'));

const [mode, file, roundsText] = process.argv.slice(2);
const enc = get_encoding('cl100k_base');
if (mode === 'counts') {
  const texts = JSON.parse(fs.readFileSync(file, 'utf8'));
  console.log(JSON.stringify(texts.map((t) => enc.encode_ordinary(t).length)));
} else if (mode === 'bench') {
  const text = fs.readFileSync(file, 'utf8');
  const bytes = Buffer.byteLength(text, 'utf8');
  const rounds = Number(roundsText || 3);
  let tokens = enc.encode_ordinary(text).length;  // warm-up
  const start = process.hrtime.bigint();
  for (let i = 0; i < rounds; i++) tokens = enc.encode_ordinary(text).length;
  const seconds = Number(process.hrtime.bigint() - start) / 1e9 / rounds;
  console.log(JSON.stringify({ tokens, seconds, mbPerSecond: bytes / 1e6 / seconds }));
} else {
  console.error('usage: tiktoken_reference.js counts|bench <file> [rounds]');
  process.exit(2);
}
enc.free();
