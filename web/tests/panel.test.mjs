// The front panel in a real browser: boardctl serves it, Debian's Chromium
// shows it, and the test works it as a person would.
//
// BOARDCTL: the program; CHROMIUM: the browser. PANEL_SCREENSHOT: where the
// picture of the panel goes (default: a temporary folder).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

// Starts boardctl on a free port and resolves with the page's address. The
// board runs as fast as it goes: every step below waits for what the page
// shows, never for the wall clock.
function startBoard(disk, args = ['--headless', '--speed', 'fast', '--disk', disk, '--clock', '2003-10-27 14:05:09']) {
  const board = spawn(process.env.BOARDCTL, [...args, '--web', '127.0.0.1:0'], { stdio: ['ignore', 'ignore', 'pipe'] });
  const url = new Promise((resolve, reject) => {
    let said = '';
    board.stderr.on('data', (chunk) => {
      said += chunk;
      const found = said.match(/front panel at (http:\/\/[^\s,]+)/);
      if (found) resolve(found[1]);
    });
    board.on('exit', (code) => reject(new Error(`boardctl ended (${code}): ${said}`)));
  });
  const exited = new Promise((resolve) => board.on('exit', (code) => resolve(code)));
  return { board, url, exited };
}

function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM,
    // The machine's network is closed: no background connections.
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

async function stopBoard(browser, board, disk) {
  await browser.close();
  board.kill('SIGTERM');
  await new Promise((resolve) => (board.exitCode !== null ? resolve() : board.on('exit', resolve)));
  rmSync(disk, { recursive: true, force: true });
}

// The line below a window's title bar in the screen's text.
function windowLine(screen, title) {
  const rows = screen.split('\n');
  const at = rows.findIndex((row) => row.includes(title));
  return at >= 0 && at + 1 < rows.length ? rows[at + 1] : '';
}

test('switch, push-button and the LED command from the page', { timeout: 60000 }, async () => {
  const disk = mkdtempSync(join(tmpdir(), 'panel-'));
  const { board, url, exited } = startBoard(disk);
  const browser = await launch();
  try {
    const page = await browser.newPage({ viewport: { width: 1000, height: 680 }, deviceScaleFactor: 2 });
    await page.goto(await url);
    await page.waitForSelector('#status.live');
    const screenText = () => page.locator('#screen-text').textContent();
    await page.waitForFunction(() => document.getElementById('screen-text').textContent.includes(' Operator: '));

    await page.click('#switch-0');
    await page.waitForSelector('#switch-0[aria-checked="true"]');
    await page.click('#button');
    await page.waitForFunction(() => document.getElementById('screen-text').textContent.includes('Switches: 10000000'));

    await page.click('#screen');
    await page.keyboard.type('l');
    await page.keyboard.press('Enter');
    await page.keyboard.type('3');
    await page.keyboard.press('Enter');

    await page.waitForSelector('#led-3.lit');
    await page.waitForFunction(() => document.getElementById('screen-text').textContent.includes('Leds: 00010000'));
    assert.match(windowLine(await screenText(), ' LEDs: '), /Leds: 00010000/);
    for (let n = 0; n < 8; n++) {
      assert.equal(await page.locator(`#led-${n}`).evaluate((e) => e.classList.contains('lit')), n === 3, `LED ${n}`);
    }

    // Back along the timeline to before "l 3": the board as it was then, LED
    // 3 dark; then back to live, where it is lit again.
    await page.click('#pause');
    await page.waitForSelector('#timeline.review');
    const line = await page.evaluate(async () => (await fetch('/api/timeline')).json());
    const typed = line.marks.find((m) => m.kind === 'input' && m.label.startsWith("key 'l'"));
    assert.ok(typed, JSON.stringify(line.marks));
    assert.ok(line.marks.some((m) => m.kind === 'leds' && m.label === 'LEDs 00010000'), JSON.stringify(line.marks));
    assert.ok(line.marks.some((m) => m.kind === 'log' && m.label === 'Kommando indtastet: l'), JSON.stringify(line.marks));
    await page.waitForFunction(() => document.querySelectorAll('#timeline-marks i.leds').length > 0);
    const box = await page.locator('#timeline-track').boundingBox();
    const before = line.power_on_ns + (typed.time_ns - line.power_on_ns) / 2;
    const x = box.x + (box.width * (before - line.power_on_ns)) / (line.live_end_ns - line.power_on_ns);
    await page.mouse.move(box.x + box.width - 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(x, box.y + box.height / 2, { steps: 8 });
    await page.mouse.up();
    await page.waitForFunction(() => !document.getElementById('led-3').classList.contains('lit') &&
      document.getElementById('screen-text').textContent.includes('Leds: 00000000'));
    const shown = await page.evaluate(async () => (await fetch('/api/state')).json());
    assert.equal(shown.mode, 'review');
    assert.ok(shown.time_ns < typed.time_ns, `${shown.time_ns} before ${typed.time_ns}`);

    // A lane for each task, named as the tasks view names them, and for
    // the inputs; a click on the lanes looks at the instant under it.
    const tasks = await page.evaluate(async () => (await fetch('/api/tasks')).json());
    await page.waitForFunction((n) => document.querySelectorAll('#lane-names li[data-task]').length === n,
      tasks.tasks.length);
    assert.deepEqual(await page.locator('#lane-names li[data-task]').allTextContents(), tasks.tasks.map((t) => t.name));
    assert.ok((await page.locator('#lane-names li').allTextContents()).includes('inputs'));
    const lanes = page.locator('#lane-canvas');
    const drawn = await lanes.evaluate((c) => ({ from: Number(c.dataset.fromNs), to: Number(c.dataset.toNs) }));
    const laneBox = await lanes.boundingBox();
    await lanes.click({ position: { x: laneBox.width / 4, y: 4 } });
    const wanted = drawn.from + (drawn.to - drawn.from) / 4;
    const slack = (drawn.to - drawn.from) / laneBox.width + 1;
    await page.waitForFunction(async ([t, slack]) => {
      const now = await (await fetch('/api/state')).json();
      return now.mode === 'review' && Math.abs(now.time_ns - t) <= slack;
    }, [wanted, slack]);

    // Stepping by kernel event shows the event beside the time.
    await page.click('#step-event-forward');
    await page.waitForFunction(() => /^event \d+: \S/.test(document.getElementById('timeline-event').textContent));
    const stepped = await page.evaluate(async () => (await fetch('/api/state')).json());
    await page.waitForFunction((text) => document.getElementById('timeline-event').textContent === text,
      `event ${stepped.event_index}: ${stepped.event}`);

    await page.click('#live');
    await page.waitForSelector('#led-3.lit');
    await page.waitForFunction(() => !document.getElementById('timeline').classList.contains('review'));

    // The tasks view: every task with its wait, live from /api/tasks.
    await page.click('#tasks-view summary');
    await page.waitForFunction(() => document.querySelectorAll('#tasks tbody tr').length === 6);
    const taskRows = await page.locator('#tasks tbody tr').allTextContents();
    assert.ok(taskRows.some((row) => /Proc_Led.*blocked.*mailbox "mb_led_op"/.test(row)), taskRows.join('\n'));
    assert.ok(taskRows.some((row) => /Proc_Operator.*a key/.test(row)), taskRows.join('\n'));
    const clock = await page.locator('#tasks-clock').textContent();
    await page.waitForFunction((before) => document.getElementById('tasks-clock').textContent !== before, clock);
    assert.match(await page.locator('#mailboxes tbody').textContent(), /mb_led_op/);

    await page.screenshot({ path: process.env.PANEL_SCREENSHOT || join(disk, 'panel.png'), fullPage: true });

    // A window narrower than the screen: the screen shrinks to fit it.
    await page.setViewportSize({ width: 480, height: 680 });
    await page.waitForFunction(() => {
      const screen = document.getElementById('screen').getBoundingClientRect();
      return screen.width > 300 && screen.right <= document.documentElement.clientWidth;
    });
    // Wide again: a whole multiple of the VGA resolution in device pixels.
    await page.setViewportSize({ width: 1000, height: 680 });
    await page.waitForFunction(() => {
      const width = document.getElementById('screen').getBoundingClientRect().width * devicePixelRatio;
      return width >= 720 && width % 720 === 0;
    });

    // "x" ends the program: the page keeps its last screen and says how it ended.
    await page.click('#screen');
    await page.keyboard.type('x');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#status.ended');
    assert.match(await page.locator('#status').textContent(), /exit.*code 0/);
    assert.match(await screenText(), /Program terminated, exit code: 0/);
    assert.equal(await exited, 0);
  } finally {
    await stopBoard(browser, board, disk);
  }
});

test('a phone: the screen fits its width, zooms to be read, and a tap brings up a field to type in',
  { timeout: 60000 }, async () => {
    const disk = mkdtempSync(join(tmpdir(), 'panel-'));
    const { board, url } = startBoard(disk);
    const browser = await launch();
    try {
      const page = await browser.newPage({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 1,
        hasTouch: true, isMobile: true });
      await page.goto(await url);
      await page.waitForSelector('#status.live');
      await page.waitForFunction(() => document.getElementById('screen-text').textContent.includes(' Operator: '));
      const fits = () => page.evaluate(() => {
        const screen = document.getElementById('screen').getBoundingClientRect();
        const page = document.documentElement;
        return { width: screen.width, right: screen.right, page: page.clientWidth, scroll: page.scrollWidth };
      });
      let box = await fits();
      assert.ok(box.right <= box.page && box.scroll <= box.page, JSON.stringify(box));

      // Zoomed in: one VGA pixel a CSS pixel, scrolled within its box, not the page.
      await page.tap('#zoom');
      await page.waitForFunction(() => document.getElementById('screen').getBoundingClientRect().width === 720);
      box = await fits();
      assert.ok(box.scroll <= box.page, JSON.stringify(box));
      assert.ok(await page.locator('#screen-box').evaluate((b) => b.scrollWidth > b.clientWidth));

      // A tap on the screen focuses the field; what is typed there, and
      // its Enter, go to the board.
      await page.tap('#screen');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'type-text');
      await page.keyboard.type('l');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.getElementById('type-text').value === '');
      await page.fill('#type-text', '3');
      await page.tap('#type-send');
      await page.waitForSelector('#led-3.lit');

      await page.tap('#zoom');
      await page.waitForFunction(() => document.getElementById('screen').getBoundingClientRect().width < 390);
    } finally {
      await stopBoard(browser, board, disk);
    }
  });

test('a failed scenario: its expectation shown and marked, what cannot act on it greyed out',
  { timeout: 60000 }, async () => {
    const disk = mkdtempSync(join(tmpdir(), 'panel-'));
    const file = join(disk, 'led.yaml');
    writeFileSync(file, 'name: LED 3, not 0\nsteps:\n  - type: "l\\r"\n  - wait: 200ms\n  - type: "3\\r"\n' +
      '  - wait: 500ms\n  - expect-leds: "10000000"\n');
    const { board, url } = startBoard(disk, ['--scenario', file]);
    const browser = await launch();
    try {
      const page = await browser.newPage({ viewport: { width: 1000, height: 680 } });
      await page.goto(await url);
      await page.waitForSelector('#failure:not([hidden])');
      assert.equal(await page.locator('#failure').textContent(),
        `${file}:7 failed: expected LEDs 10000000, found LEDs 00010000`);
      await page.waitForSelector('#timeline-marks i.failure');
      // The lanes of the run, taken from its power-on.
      await page.waitForFunction(() => document.querySelectorAll('#lane-names li[data-task]').length === 6);
      for (const id of ['live', 'take-over', 'button', 'switch-0', 'type-send']) {
        assert.ok(await page.locator(`#${id}`).isDisabled(), id);
      }
      assert.ok(!(await page.locator('#step-input-back').isDisabled()));
      // Back by the file's steps: to where the first wait was over.
      assert.equal(await page.locator('#timeline-step').textContent(), 'after step 5 (line 7, expect-leds)');
      await page.click('#step-back');
      await page.waitForFunction(() => document.getElementById('timeline-step').textContent ===
        'after step 3 (line 5, type)');
      await page.click('#step-back');
      await page.waitForFunction(() => document.getElementById('timeline-step').textContent ===
        'after step 1 (line 3, type)');
      await page.click('#step-forward');
      await page.waitForFunction(() => document.getElementById('timeline-step').textContent ===
        'after step 3 (line 5, type)');

      // Back by inputs to before the Enter that lit it: the keys of one
      // instant are stops of their own, so the time may stay as it was.
      for (let steps = 0; steps < 4 && await page.locator('#led-3.lit').count(); steps++) {
        const was = await page.locator('#clock').textContent();
        await page.click('#step-input-back');
        await page.waitForFunction((t) => document.getElementById('clock').textContent !== t ||
          !document.querySelector('#led-3.lit'), was);
      }
      assert.equal(await page.locator('#led-3.lit').count(), 0);
    } finally {
      await stopBoard(browser, board, disk);
    }
  });
