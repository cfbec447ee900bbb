// Browser tests of the theme toggle and of the page inside the desktop shell's frame: the theme
// handshake, "velk:theme" and "velk:route" messages, and which senders are ignored. Also saves
// light and dark full-page screenshots to test-results/ for a look by eye.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { withStack, screenshotPath, openDashboard } from './lib/stack.mjs';

// Pages stay open until the file ends: some tests hand them to later checks.
const stack = withStack({ prefix: '/embedder', closePagesEach: false });

function themeState(target) {
  return target.evaluate(() => ({
    theme: document.documentElement.getAttribute('data-bs-theme'),
    icon: document.getElementById('theme-icon').className,
    stored: localStorage.getItem('velkembedder_theme'),
    buttonHidden: document.getElementById('theme-toggle-btn').classList.contains('d-none'),
  }));
}

// The icon font is loaded from this server under the mount prefix, and only from there.
async function assertIconFontLoaded(page) {
  const result = await page.evaluate(async () => {
    await document.fonts.ready;
    return {
      faces: [...document.fonts].filter((f) => f.family.replace(/"/g, '') === 'bootstrap-icons').map((f) => f.status),
      fetched: performance
        .getEntriesByType('resource')
        .map((e) => new URL(e.name).pathname)
        .filter((p) => p.includes('fonts/')),
    };
  });
  assert.ok(result.faces.includes('loaded'), `icon font faces: ${result.faces}`);
  assert.deepEqual(result.fetched, ['/embedder/fonts/bootstrap-icons-page.woff2']);
}

// Colour transitions started by the theme switch end before a screenshot (the status dot's
// endless pulse is not waited for).
function settleTransitions(page) {
  return page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== 'running' || a.effect.getTiming().iterations === Infinity),
  );
}

describe('standalone theme', () => {
  it('starts light, toggles to dark and back, remembers the choice, and renders both', async () => {
    const page = await openDashboard(stack, '#/search');
    await page.setViewportSize({ width: 1400, height: 900 });
    assert.deepEqual(await themeState(page), { theme: null, icon: 'bi bi-sun', stored: null, buttonHidden: false });
    await page.waitForFunction(() => window._connectionStatusState === 'connected');
    await assertIconFontLoaded(page);
    await page.screenshot({ path: screenshotPath('shell-light'), fullPage: true });

    await page.click('#theme-toggle-btn');
    assert.deepEqual(await themeState(page), {
      theme: 'dark',
      icon: 'bi bi-moon-stars',
      stored: 'dark',
      buttonHidden: false,
    });
    await settleTransitions(page);
    await page.screenshot({ path: screenshotPath('shell-dark'), fullPage: true });

    await page.reload();
    assert.deepEqual(await themeState(page), {
      theme: 'dark',
      icon: 'bi bi-moon-stars',
      stored: 'dark',
      buttonHidden: false,
    });
    await page.click('#theme-toggle-btn');
    assert.deepEqual(await themeState(page), {
      theme: 'light',
      icon: 'bi bi-sun',
      stored: 'light',
      buttonHidden: false,
    });
    // Nothing was fetched from any other host (the icons come from this server).
    assert.deepEqual(page.externalRequests, []);
    await page.close();
  });
});

describe('inside the desktop shell', () => {
  async function openShell() {
    const page = await stack.newPage();
    await page.goto(stack.shellUrl);
    const frame = await (await page.waitForSelector('iframe')).contentFrame();
    await frame.waitForFunction(() => document.readyState === 'complete' && typeof getNamespace === 'function');
    await page.waitForFunction(() => window.received.some((m) => m?.type === 'velk:theme-ready'));
    return { page, frame };
  }

  it('hides the toggle, announces itself once, and applies only custom properties from the shell', async () => {
    const { page, frame } = await openShell();
    assert.equal((await themeState(frame)).buttonHidden, true);
    const ready = await page.evaluate(() => window.received.filter((m) => m?.type === 'velk:theme-ready'));
    assert.deepEqual(ready, [{ type: 'velk:theme-ready' }]);

    await page.evaluate(() =>
      window.postTheme({ '--bs-body-bg': 'rgb(1, 2, 3)', color: 'red', '--text-secondary': '#abcdef' }, 'dark'),
    );
    await frame.waitForFunction(() => document.documentElement.getAttribute('data-bs-theme') === 'dark');
    const applied = await frame.evaluate(() => ({
      bodyBg: document.documentElement.style.getPropertyValue('--bs-body-bg'),
      secondary: document.documentElement.style.getPropertyValue('--text-secondary'),
      color: document.documentElement.style.color,
      background: getComputedStyle(document.body).backgroundColor,
    }));
    assert.deepEqual(applied, { bodyBg: 'rgb(1, 2, 3)', secondary: '#abcdef', color: '', background: 'rgb(1, 2, 3)' });
    // The shell's theme is not stored and the (hidden) icon is not touched.
    const state = await themeState(frame);
    assert.equal(state.stored, null);
    assert.equal(state.icon, 'bi bi-sun');

    // An empty mode leaves the theme as it is.
    await page.evaluate(() => window.postTheme({}, ''));
    await page.evaluate(() => window.postTheme({}, 'light'));
    await frame.waitForFunction(() => document.documentElement.getAttribute('data-bs-theme') === 'light');
    await page.close();
  });

  it('ignores theme and route messages from any window but the parent', async () => {
    const { page, frame } = await openShell();
    await frame.evaluate(() => {
      window.postMessage({ type: 'velk:theme', vars: { '--bs-body-bg': 'red' }, mode: 'dark' }, '*');
      window.postMessage({ type: 'velk:route', url_segment: 'logs' }, '*');
    });
    // A message from the parent posted after them is handled, so theirs have been dispatched.
    await page.evaluate(() => window.postRoute('embed'));
    await frame.waitForFunction(() => document.getElementById('tab-btn-embed').classList.contains('active'));
    const state = await frame.evaluate(() => ({
      theme: document.documentElement.getAttribute('data-bs-theme'),
      bodyBg: document.documentElement.style.getPropertyValue('--bs-body-bg'),
      logs: document.getElementById('tab-btn-logs').classList.contains('active'),
    }));
    assert.deepEqual(state, { theme: null, bodyBg: '', logs: false });
    await page.close();
  });

  it('applies a "velk:route" segment as a route without namespace and without history', async () => {
    await stack.daemon.override('namespace.list', { hang: true });
    const { page, frame } = await openShell();
    const before = await frame.evaluate(() => ({ ns: getNamespace(), length: history.length, hash: location.hash }));

    await page.evaluate(() => window.postRoute('kvs?ns=other'));
    await frame.waitForFunction(() => document.getElementById('tab-btn-kvs').classList.contains('active'));
    await page.evaluate(() => window.postRoute('no-such-route'));
    await frame.waitForFunction(() => document.getElementById('tab-btn-search').classList.contains('active'));

    const after = await frame.evaluate(() => ({ ns: getNamespace(), length: history.length, hash: location.hash }));
    assert.deepEqual(after, before);
    await page.close();
  });
});
