#!/usr/bin/env node
// The package as a user gets it: npm pack of the built package, installed
// offline into an empty project, imported there by its name, run, and its
// types checked there by tsc (when js/node_modules has typescript).
//
//   node test/pack.mjs            (the package in RANGEKIT_JS_DIR, else dist/)
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const pkgDir = resolve(here, '..');
const built = resolve(process.env.RANGEKIT_JS_DIR ?? join(pkgDir, 'dist'));
const npm = process.env.NPM ?? 'npm';
const work = mkdtempSync(join(tmpdir(), 'rangekit-pack-'));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));

function run(cmd, args, cwd, what) {
  const r = spawnSync(cmd, args, {
    cwd,
    encoding: 'utf8',
    // No registry is asked: the tarball has no dependencies.
    env: { ...process.env, npm_config_offline: 'true', npm_config_audit: 'false', npm_config_fund: 'false', npm_config_update_notifier: 'false', npm_config_cache: join(work, 'npm-cache') },
  });
  if (r.error || r.status !== 0) {
    console.error(`pack: ${what} failed (${cmd} ${args.join(' ')}, exit ${r.status})\n${r.stdout ?? ''}${r.stderr ?? ''}${r.error ?? ''}`);
    process.exit(1);
  }
  return r.stdout;
}

// The package's folder as npm pack sees it: package.json, the README, the
// licence and the built files under dist/.
const stage = join(work, 'stage');
mkdirSync(join(stage, 'dist'), { recursive: true });
for (const f of ['package.json', 'README.md', 'LICENSE']) copyFileSync(join(pkgDir, f), join(stage, f));
for (const f of ['index.js', 'index.d.ts', 'rangekit.wasm']) copyFileSync(join(built, f), join(stage, 'dist', f));
const { version } = JSON.parse(readFileSync(join(pkgDir, 'package.json'), 'utf8'));
run(npm, ['pack', '--pack-destination', work], stage, 'npm pack');
const tarball = join(work, `rangekit-${version}.tgz`);
if (!existsSync(tarball)) throw new Error(`no ${tarball}`);
const listed = run('tar', ['tzf', tarball], work, 'tar tzf').trim().split('\n').sort();
const want = ['package/LICENSE', 'package/README.md', 'package/dist/index.d.ts', 'package/dist/index.js', 'package/dist/rangekit.wasm', 'package/package.json'];
if (JSON.stringify(listed) !== JSON.stringify(want)) {
  console.error(`pack: the tarball holds ${listed.join(', ')}; expected ${want.join(', ')}`);
  process.exit(1);
}

// An empty project that installs the tarball, offline.
const app = join(work, 'app');
mkdirSync(app);
writeFileSync(join(app, 'package.json'), JSON.stringify({ name: 'app', private: true, type: 'module' }));
run(npm, ['install', '--no-save', tarball], app, 'npm install of the tarball');
if (readdirSync(join(app, 'node_modules')).filter((d) => !d.startsWith('.')).join() !== 'rangekit') {
  console.error('pack: installing the package brought in other packages');
  process.exit(1);
}
// The built package's own answers, which the installed one must give: the
// stream of the last method (any would do) and the number of methods.
const builtPackage = await import(join(built, 'index.js'));
const last = builtPackage.coders().at(-1).name;
const expected = Buffer.from(builtPackage.encode(last, new TextEncoder().encode('hello, hello, hello'))).toString('hex');
const methods = builtPackage.coders().length;
writeFileSync(
  join(app, 'main.mjs'),
  `import { encode, decode, coders, version } from 'rangekit';
const data = new TextEncoder().encode('hello, hello, hello');
const s = encode(${JSON.stringify(last)}, data);
if (Buffer.from(s).toString('hex') !== ${JSON.stringify(expected)}) throw new Error('another stream');
if (new TextDecoder().decode(decode(${JSON.stringify(last)}, s)) !== 'hello, hello, hello') throw new Error('no round trip');
// Every method, the static ones too, codes in the installed package.
for (const c of coders()) if (new TextDecoder().decode(decode(c, encode(c, data))) !== 'hello, hello, hello') throw new Error(c.name + ': no round trip');
console.log('rangekit', version, coders().length, 'methods');
`,
);
const said = run('node', ['main.mjs'], app, 'the installed package').trim();
if (said !== `rangekit ${version} ${methods} methods`) {
  console.error(`pack: the installed package said ${JSON.stringify(said)}`);
  process.exit(1);
}

// Its types, resolved through package.json's exports as a TypeScript program does.
const tsc = join(pkgDir, 'node_modules', 'typescript', 'bin', 'tsc');
if (existsSync(tsc)) {
  writeFileSync(
    join(app, 'main.ts'),
    `import { coders, encode, decode, StreamError, type CoderInfo } from 'rangekit';
const c: CoderInfo = coders()[0];
const s: Uint8Array = encode(c, new Uint8Array(4));
const d: Uint8Array = decode(c.name, s, { maxOutput: 10 });
const e: typeof StreamError = StreamError;
export const used: [Uint8Array, typeof StreamError, CoderInfo | null] = [d, e, null];
`,
  );
  writeFileSync(
    join(app, 'tsconfig.json'),
    JSON.stringify({ compilerOptions: { strict: true, noEmit: true, target: 'es2022', module: 'nodenext', moduleResolution: 'nodenext', lib: ['es2022'], types: [] }, files: ['main.ts'] }),
  );
  run('node', [tsc, '-p', 'tsconfig.json'], app, "tsc on the installed package's types");
  console.log('pack: installed offline, ran, and its types checked');
} else {
  console.log(`pack: installed offline and ran; types not checked (no ${tsc}: run npm ci in js/)`);
}
