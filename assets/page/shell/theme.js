// Light/dark theme: the toggle button (standalone), the desktop shell's "velk:theme" messages
// (inside a frame), and the console log of Unpoly's events.
(function () {
  const THEME_STORAGE_KEY = 'velkembedder_theme';
  const root = document.documentElement;
  const themeButton = document.getElementById('theme-toggle-btn');
  const themeIcon = document.getElementById('theme-icon');
  const inFrame = window.parent !== window;

  function updateThemeIcon() {
    themeIcon.className = root.getAttribute('data-bs-theme') === 'dark' ? 'bi bi-moon-stars' : 'bi bi-sun';
  }

  function toggleTheme() {
    const next = root.getAttribute('data-bs-theme') === 'dark' ? 'light' : 'dark';
    root.setAttribute('data-bs-theme', next);
    writeStorage(THEME_STORAGE_KEY, next);
    updateThemeIcon();
  }

  // The shell's colours: only custom properties ("--name") are taken; nothing is stored.
  function applyShellTheme(vars, mode) {
    if (vars && typeof vars === 'object') {
      for (const name of Object.keys(vars)) {
        if (name.startsWith('--')) root.style.setProperty(name, String(vars[name]));
      }
    }
    if (typeof mode === 'string' && mode !== '') root.setAttribute('data-bs-theme', mode);
  }

  function onShellMessage(event) {
    if (event.source !== window.parent) return;
    const data = event.data;
    if (!data || typeof data !== 'object' || data.type !== 'velk:theme') return;
    applyShellTheme(data.vars, data.mode);
  }

  const storedTheme = readStorage(THEME_STORAGE_KEY);
  if (storedTheme) root.setAttribute('data-bs-theme', storedTheme);
  updateThemeIcon();
  if (inFrame) themeButton.classList.add('d-none');
  themeButton.addEventListener('click', toggleTheme);

  window.addEventListener('message', onShellMessage);
  if (inFrame) window.parent.postMessage({ type: 'velk:theme-ready' }, '*');

  if (window.up) {
    up.on('up:request', (event) => console.log('[Unpoly] Request:', event));
    up.on('up:fragment:inserted', (event) => console.log('[Unpoly] Fragment inserted:', event));
    up.on('up:error', (event) => console.error('[Unpoly] Error:', event));
  }
})();
