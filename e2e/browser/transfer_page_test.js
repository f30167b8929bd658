// The transfer page in headless Chromium: logs in with HTTP Basic credentials, loads
// /transfer?location=L and checks the summary table as a user sees it. Run by
// run-browser-test under e2e_site, which passes the site in QUAY_E2E_* variables.
// QUAY_E2E_SCREENSHOT=FILE also saves a picture of the page.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const site = process.env.QUAY_E2E_URL;
const user = process.env.QUAY_E2E_USER;
const password = process.env.QUAY_E2E_PASSWORD;
const location = process.env.QUAY_E2E_LOCATION;

const chromiumArgs = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

async function openBrowser(profile, credentials) {
  return chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: chromiumArgs,
    httpCredentials: credentials,
    viewport: { width: 900, height: 340 },
  });
}

async function cellTexts(rows) {
  const texts = [];
  for (const row of await rows.all()) texts.push(await row.locator('td').allInnerTexts());
  return texts;
}

async function main() {
  assert.ok(site && user && password && location, 'run under e2e_site');
  const profiles = fs.mkdtempSync(path.join(os.tmpdir(), 'quay-chromium-'));
  const pageUrl = `${site}/transfer?location=${encodeURIComponent(location)}`;
  try {
    // A wrong password gets no page.
    const refused = await openBrowser(path.join(profiles, 'refused'),
                                      { username: user, password: `${password}-wrong` });
    try {
      const page = refused.pages()[0] || await refused.newPage();
      const response = await page.goto(pageUrl);
      assert.equal(response.status(), 401);
      assert.equal(await page.locator('table.qcs_table').count(), 0);
    } finally {
      await refused.close();
    }

    const browser = await openBrowser(path.join(profiles, 'user'), { username: user, password });
    try {
      const page = browser.pages()[0] || await browser.newPage();
      const response = await page.goto(pageUrl);
      assert.equal(response.status(), 200);
      assert.equal(await page.title(), 'Transfer');
      assert.equal(await page.locator('#location').innerText(), location);
      assert.equal(await page.locator('#error').count(), 0, 'the page shows an error');

      const table = page.locator('#summary table.qcs_table');
      await table.waitFor();
      assert.deepEqual(await table.locator('th').allInnerTexts(),
                       ['table', 'operation', 'conditional']);
      // One row per table of the node's schema, in schema order; the condition list reads as
      // the schema wrote it: markup in a condition is text, not HTML.
      assert.deepEqual(await cellTexts(table.locator('tr.qcs_tr')), [
        ['sales', 'update_insert', "shop<>'<b>X&Y</b>' AND amount>0"],
        ['stock', 'insert', 'none'],
      ]);
      assert.equal(await table.locator('b').count(), 0, 'a condition became markup');

      const command = await page.locator('#command').innerText();
      assert.ok(command.startsWith(`ferrylink sync --site ${site} `), command);
      assert.ok(command.includes(`--location '${location}'`), command);
      assert.ok(command.includes(`--user '${user}'`), command);
      assert.ok(!(await page.content()).includes(password), 'the page shows the password');

      if (process.env.QUAY_E2E_SCREENSHOT) {
        await page.screenshot({ path: process.env.QUAY_E2E_SCREENSHOT, fullPage: true });
      }
    } finally {
      await browser.close();
    }
  } finally {
    fs.rmSync(profiles, { recursive: true, force: true });
  }
  console.log('transfer page: ok');
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
