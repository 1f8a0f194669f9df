#!/usr/bin/env node
// The README's picture of the page: the step view of rc32 on the paragraph
// sample, a few symbols in, at a desktop's width.
//
//   node test/screenshot.mjs [OUT.png]     (from web/; ../docs/web-page.png)
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { startServer } from '../serve.mjs';
import { launch, openPage } from './browser.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const out = resolve(process.argv[2] || join(here, '..', '..', 'docs', 'web-page.png'));
const { server, url } = await startServer({ port: 0, pkg: process.env.RANGEKIT_JS_DIR || null });
const { browser, close } = await launch();
try {
  const { page, errors } = await openPage(browser, `${url}#step`, { width: 1200, height: 1000 });
  await page.waitForFunction(() => document.querySelector('#compare').dataset.done);
  await page.$eval('#step-pos', (e) => { e.value = '37'; });
  await page.click('#step-jump button[type=submit]');
  await page.waitForFunction(() => document.querySelector('#view-step').dataset.shown === 'rc32:37');
  const box = await page.$eval('.tabs', (e) => e.getBoundingClientRect().top + scrollY);
  await page.evaluate((y) => scrollTo(0, y - 12), box);
  await new Promise((r) => setTimeout(r, 200));
  await page.screenshot({ path: out, clip: { x: 0, y: box - 12, width: 1200, height: 820 }, captureBeyondViewport: true });
  if (errors.length) throw new Error(errors.join('\n'));
  console.log(`wrote ${out}`);
} finally {
  await close();
  server.close();
}
