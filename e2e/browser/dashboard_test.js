// The dashboard and a node's page in headless Chromium, after a week of transfers of which
// today's ran for real (see e2e/dashboard_site.h): what an administrator sees (the failing
// and the late nodes marked, filters and sorting by links, the charts with a point per
// successful transfer and a cross per failed one) and what a node's account may not see.
// Run by run-browser-test --dashboard under e2e_site, which passes the site in QUAY_E2E_*
// variables. QUAY_E2E_SCREENSHOT_DIR=DIR also saves dashboard.png and node-page.png there.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const site = process.env.QUAY_E2E_URL;
const admin = process.env.QUAY_E2E_ADMIN;
const adminPassword = process.env.QUAY_E2E_ADMIN_PASSWORD;
const nodeUser = process.env.QUAY_E2E_NODE_USER;
const nodePassword = process.env.QUAY_E2E_NODE_PASSWORD;
const harbourSuccesses = Number(process.env.QUAY_E2E_HARBOUR_SUCCESSES);
const harbourFailures = Number(process.env.QUAY_E2E_HARBOUR_FAILURES);
const pictures = process.env.QUAY_E2E_SCREENSHOT_DIR;

const chromiumArgs = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

async function openBrowser(profile, credentials, viewport) {
  return chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: chromiumArgs,
    httpCredentials: credentials,
    viewport,
    javaScriptEnabled: false,  // the pages must read without scripts
  });
}

// The node names of the dashboard's rows, top to bottom.
async function nodeOrder(page) {
  return page.locator('#nodes tr.node td.location').allInnerTexts();
}

async function main() {
  assert.ok(site && admin && nodeUser && harbourSuccesses > 0, 'run under e2e_site --dashboard');
  const profiles = fs.mkdtempSync(path.join(os.tmpdir(), 'quay-chromium-'));
  try {
    const browser = await openBrowser(path.join(profiles, 'admin'),
                                      { username: admin, password: adminPassword },
                                      { width: 1100, height: 420 });
    try {
      const page = browser.pages()[0] || await browser.newPage();
      const response = await page.goto(`${site}/`);
      assert.equal(response.status(), 200);
      assert.equal(await page.title(), 'Quay transfers');
      assert.deepEqual(await nodeOrder(page), ['depot', 'harbour', 'lighthouse', 'pier']);

      // The failing node says so, with its own text, and is marked late: its last success
      // was three days ago. The node that never transferred and the one that stopped two days
      // ago are late; harbour, which moved rows a moment ago, is not.
      const row = (name) => page.locator(`#nodes tr.node[data-location="${name}"]`);
      assert.equal(await row('depot').locator('td.state .state').innerText(), 'failed');
      assert.match(await row('depot').locator('td.failure').innerText(),
                   /\(import\)\s+error:restore data failed/);
      for (const late of ['depot', 'lighthouse', 'pier']) {
        assert.equal(await row(late).locator('.late-mark').count(), 1, `${late} is not marked`);
      }
      assert.equal(await row('harbour').locator('.late-mark').count(), 0);
      assert.equal(await row('harbour').locator('td.state').innerText(), 'ok');
      assert.equal(await row('harbour').locator('td.rows').innerText(), '4');
      assert.equal(await row('lighthouse').locator('td.state').innerText(), 'never ⚠ late');

      if (pictures) await page.screenshot({ path: path.join(pictures, 'dashboard.png'), fullPage: true });

      // Filters and sorting are links.
      await page.locator('#filters a', { hasText: /^failed \(1\)$/ }).click();
      assert.deepEqual(await nodeOrder(page), ['depot']);
      await page.locator('#filters a', { hasText: /^all / }).click();
      await page.locator('th.col-rows a').click();
      assert.deepEqual(await nodeOrder(page), ['harbour', 'pier', 'depot', 'lighthouse']);
      await page.locator('th.col-rows a').click();
      assert.deepEqual(await nodeOrder(page), ['depot', 'pier', 'harbour', 'lighthouse']);
      assert.ok(page.url().includes('order=desc'), page.url());

      // The node's page: both charts, a point per successful transfer, a cross per failed one.
      await page.locator('#nodes a', { hasText: /^harbour$/ }).click();
      assert.equal(await page.title(), 'Node harbour');
      for (const id of ['rows-plot', 'duration-plot']) {
        const plot = page.locator(`svg#${id}`);
        assert.ok(await plot.isVisible(), `${id} is not shown`);
        assert.equal(await plot.locator('circle.point').count(), harbourSuccesses, id);
        assert.equal(await plot.locator('g.failure').count(), harbourFailures, id);
        const labels = await plot.locator('text.axis-label').allTextContents();
        assert.equal(labels.length, 2, id);
        assert.match(labels[0], /^time of the transfer's start \(/);
        const days = await plot.locator('text.xtick').allTextContents();
        assert.ok(days.length >= 6 && days.every((d) => /^\d{4}-\d\d-\d\d$/.test(d)), days.join());
      }
      assert.equal(await page.locator('svg#rows-plot text.axis-label').nth(1).textContent(),
                   'rows moved');
      const newest = page.locator('#transfers tbody tr').first();
      assert.match(await newest.innerText(),
                   /harbour-node\s+harborsite\s+success\s+4\s+stock: 4 inserted, 0 updated/);
      if (pictures) {
        await page.setViewportSize({ width: 900, height: 700 });
        await page.screenshot({ path: path.join(pictures, 'node-page.png'), fullPage: false });
      }
    } finally {
      await browser.close();
    }

    // A node's account keeps to its own locations.
    const node = await openBrowser(path.join(profiles, 'node'),
                                   { username: nodeUser, password: nodePassword },
                                   { width: 900, height: 400 });
    try {
      const page = node.pages()[0] || await node.newPage();
      assert.equal((await page.goto(`${site}/dashboard`)).status(), 403);
      assert.equal((await page.goto(`${site}/node/depot`)).status(), 403);
      assert.equal((await page.goto(`${site}/api/history?location=depot`)).status(), 403);
      assert.equal((await page.goto(`${site}/`)).status(), 200);
      assert.equal(await page.locator('#nodes').count(), 0);
      assert.equal((await page.goto(`${site}/node/harbour`)).status(), 200);
      assert.equal(await page.locator('svg#rows-plot circle.point').count(), harbourSuccesses);
    } finally {
      await node.close();
    }
  } finally {
    fs.rmSync(profiles, { recursive: true, force: true });
  }
  console.log('dashboard: ok');
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
