#!/usr/bin/env node
// Builds the package: the WebAssembly module from src/binding.cpp with
// emscripten's emcc (Debian's works offline), and the module's JavaScript and
// types beside it.
//
//   node scripts/build.mjs [--out DIR] [--version X.Y.Z] [--emcc PATH] [--xxhash PATH/xxhash.h]
//
// DIR is dist/ by default (what package.json ships). The version is the
// project's, from the top CMakeLists.txt's project() unless given; the build
// stops when package.json says another.
import { spawn } from 'node:child_process';
import {
  copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync,
} from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const pkgDir = resolve(here, '..');
const root = resolve(pkgDir, '..');

const args = process.argv.slice(2);
function option(name, fallback) {
  const i = args.indexOf(name);
  if (i < 0) return fallback;
  if (i + 1 >= args.length) fail(`${name} needs a value`);
  return args[i + 1];
}
function fail(message) {
  console.error(`build.mjs: ${message}`);
  process.exit(1);
}

const out = resolve(option('--out', join(pkgDir, 'dist')));
const emcc = option('--emcc', process.env.EMCC || 'emcc');
let version = option('--version', null);
if (!version) {
  const cmake = readFileSync(join(root, 'CMakeLists.txt'), 'utf8');
  const m = /project\(\s*rangekit\s+VERSION\s+([0-9.]+)/.exec(cmake);
  if (!m) fail(`no project(rangekit VERSION ...) in ${join(root, 'CMakeLists.txt')}`);
  version = m[1];
}
const pkgVersion = JSON.parse(readFileSync(join(pkgDir, 'package.json'), 'utf8')).version;
if (pkgVersion !== version)
  fail(`package.json has version ${pkgVersion}, the project ${version}: make them one (package.json follows CMakeLists.txt)`);

// The flags of the module. The floating-point coders' rounding is part of
// their stream formats: no contraction into fused multiply-adds (WebAssembly
// has none outside relaxed SIMD, but the flag says what is relied on) and no
// fast-math. -msimd128 -msse2 give the model its SSE2 passes, which
// emscripten maps onto WebAssembly's 128-bit SIMD: about twice the speed of
// the one-counter-at-a-time passes. Saturating float-to-integer conversions
// (-mnontrapping-fptoint) spare the floating-point coders a range check
// around each one (the coders convert only values in range, where both
// kinds give the same integer); bulk memory gives memcpy one instruction.
// Every browser of the last years and node 12.5+ have all three.
const compileFlags = [
  '-std=c++20', '-msimd128', '-msse2', '-mnontrapping-fptoint', '-mbulk-memory', '-msign-ext', '-ffp-contract=off', '-fno-fast-math',
  '-Wall', '-Wextra', '-Werror',
  `-I${root}`, `-I${join(root, 'library')}`,
  `-DRANGEKIT_VERSION="${version}"`,
];
// STANDALONE_WASM: a .wasm that needs no generated JavaScript; src/index.js
// instantiates it. The one import of its own, rk_progress, comes from there.
const linkFlags = [
  '-O3', '-sSTANDALONE_WASM', '--no-entry', '-sALLOW_MEMORY_GROWTH', '-sMAXIMUM_MEMORY=4GB',
  '-sERROR_ON_UNDEFINED_SYMBOLS=0', '-sWARN_ON_UNDEFINED_SYMBOLS=0',
];
// Both for speed: the tracer at -Os makes a module a fifth smaller (320
// KB rather than 390, 80 KB gzipped) but traces at half the speed, and a
// page may trace every symbol of a file to draw where the bits go.
const sources = [
  { file: join(pkgDir, 'src', 'binding.cpp'), opt: '-O3' },
  { file: join(root, 'trace', 'run.cpp'), opt: '-O3' },
];

mkdirSync(out, { recursive: true });
// Made in a directory of its own and moved into place whole.
const tmp = mkdtempSync(join(out, '.build-'));
const wasmTmp = join(tmp, 'rangekit.wasm');
function failAndClean(message) {
  rmSync(tmp, { recursive: true, force: true });
  fail(message);
}

// The tracer's list of every coder's trace entry, as CMake writes it for
// rctrace: the header beside each coder of coders/registry.hpp.
const registry = readFileSync(join(root, 'coders', 'registry.hpp'), 'utf8');
const names = [...registry.matchAll(/^ *coder_entry<"([a-z0-9_]+)"/gm)].map((m) => m[1]);
if (names.length === 0) fail('no coder found in coders/registry.hpp');
const entries = names.map((name) => {
  // coders/<family>/<kind>/<name>_trace.hpp, as CMake looks for it.
  const found = readdirSync(join(root, 'coders'), { withFileTypes: true })
    .filter((d) => d.isDirectory())
    .flatMap((d) => readdirSync(join(root, 'coders', d.name), { withFileTypes: true })
      .filter((k) => k.isDirectory() && existsSync(join(root, 'coders', d.name, k.name, `${name}_trace.hpp`)))
      .map((k) => `coders/${d.name}/${k.name}/${name}_trace.hpp`));
  if (found.length !== 1) fail(`coder ${name} has no trace entry coders/<family>/<kind>/${name}_trace.hpp`);
  return `#include "${found[0]}"\n`;
});
writeFileSync(join(tmp, 'trace_entries.hpp'), `// Made by js/scripts/build.mjs.\n#pragma once\n\n${entries.join('')}`);
compileFlags.push(`-I${tmp}`);

// <rangekit/file.hpp> takes xxHash's header from the system: the one header
// is copied beside the generated one, as the rest of /usr/include is not
// for WebAssembly.
const xxhash = option('--xxhash', process.env.RANGEKIT_XXHASH_H || '/usr/include/xxhash.h');
if (!existsSync(xxhash)) failAndClean(`no ${xxhash}, which <rangekit/file.hpp> needs (Debian: apt-get install libxxhash-dev)`);
copyFileSync(xxhash, join(tmp, 'xxhash.h'));

// Debian's emscripten runs its optimiser under node and finds its modules there.
const env = { ...process.env, NODE_PATH: process.env.NODE_PATH || '/usr/share/nodejs' };
function emccRun(argv) {
  return new Promise((done) => {
    const p = spawn(emcc, argv, { stdio: 'inherit', env });
    p.on('error', (e) => done(`cannot run ${emcc}: ${e.message} (Debian: apt-get install emscripten)`));
    p.on('exit', (code) => done(code === 0 ? null : `${emcc} failed with exit code ${code}`));
  });
}
// The sources side by side, then the link.
const objects = sources.map((s, i) => join(tmp, `${i}.o`));
const failed = (await Promise.all(sources.map((s, i) => emccRun([...compileFlags, s.opt, '-c', s.file, '-o', objects[i]])))).find((e) => e);
if (failed) failAndClean(failed);
const linked = await emccRun([...linkFlags, ...objects, '-o', wasmTmp]);
if (linked) failAndClean(linked);
renameSync(wasmTmp, join(out, 'rangekit.wasm'));
rmSync(tmp, { recursive: true, force: true });
for (const f of ['index.js', 'index.d.ts']) copyFileSync(join(pkgDir, 'src', f), join(out, f));
console.log(`build.mjs: rangekit ${version} in ${out}`);
