// The reference figures for the URL ratio: Node's built-in WHATWG URL parser doing
// the same work as bench_url's text-base benchmarks. Prints JSON with the best of
// several rounds, in nanoseconds: per conformance case and per typical address.
// Usage: node reference.mjs urltestdata.json
import { readFileSync } from 'node:fs';

const TYPICAL = 'https://Corvane.Example:8443/api/v1/edges?page=2&size=50#top';
const data = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const cases = data
  .filter((c) => typeof c === 'object')
  .filter((c) => c.base === null || URL.canParse(c.base))
  .map((c) => [c.input, c.base ?? undefined]);

// URL.parse answers null instead of throwing, where this Node has it.
const parse = typeof URL.parse === 'function'
  ? (input, base) => URL.parse(input, base)
  : (input, base) => { try { return new URL(input, base); } catch { return null; } };

function conformanceRound() {
  let sink = 0;
  for (const [input, base] of cases) {
    const url = parse(input, base);
    sink += url ? url.href.length : 1;
  }
  return sink;
}

function typicalRound() {
  let sink = 0;
  for (let i = 0; i < 1000; ++i) sink += parse(TYPICAL).href.length;
  return sink;
}

// Best of `rounds` timings of `seconds` each, per unit of work.
function best(round, units, seconds = 0.3, rounds = 3) {
  for (const end = performance.now() + 200; performance.now() < end;) round();
  let bestNs = Infinity;
  for (let r = 0; r < rounds; ++r) {
    let n = 0;
    const start = performance.now();
    let now = start;
    while (now - start < seconds * 1000) {
      round();
      ++n;
      now = performance.now();
    }
    bestNs = Math.min(bestNs, ((now - start) * 1e6) / (n * units));
  }
  return bestNs;
}

console.log(JSON.stringify({
  node: process.version,
  conformance_ns: best(conformanceRound, cases.length),
  typical_ns: best(typicalRound, 1000),
}));
